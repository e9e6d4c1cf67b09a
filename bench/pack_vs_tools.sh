#!/usr/bin/env bash
# Times kez_unpack packing and unpacking a 1 GB dataset-like text file, on
# one thread and on several, side by side with what bounds each run:
#
# 1. The single-threaded run (KEZ_THREADS=1) against each part of the work
#    that the job cannot avoid, measured alone by
#    build/bin/bench/pack_parts_bench on the same files: zlib's deflate
#    (default level) or inflate of the chunks, AES-256 encryption or
#    decryption of the chunks and MD5 of the plain and the packed stream; the
#    reading and writing of the files is timed here. Beside them `openssl
#    dgst -md5` and a plain inflate with Python's zlib.
#    Goal: kez_unpack adds at most 10% to the sum of the parts, unpacking and
#    packing alike, and unpacking stays in constant memory (a few working
#    pieces of a chunk body, whatever the file's size).
# 2. The scaling curve: unpacking and packing at 1, 2, 4 and 8 threads
#    (KEZ_THREADS), and `pigz -6` compressing the same file with the same
#    number of threads.
#    Goals on an 8-core machine: unpacking at most 1.8 s, and within 1.2
#    times the MD5 of the plain stream alone (the serial floor: MD5 cannot
#    be spread over threads); packing at most 6 s, and at most 1.1 times
#    pigz's time with as many threads.
# 3. With BASELINE naming another build's kez_unpack (an earlier version),
#    that program's single-threaded runs beside this one's: with
#    KEZ_THREADS=1 each figure within 5% of the earlier one's.
#
# 4. With BASELINE and BASELINE_THREADS (thread counts), this program and the
#    baseline side by side at each count, run after run in turn, each run
#    after a sync so that neither pays for the writeback of the other's
#    output: what a change costs or saves, the flushes of the output to the
#    disk included, in one run on one machine.
#
#   bench/pack_vs_tools.sh             SIZE=1000000000 REPS=3 by default
#   SIZE=200000000 REPS=5 THREAD_COUNTS="1 4" bench/pack_vs_tools.sh
#   BASELINE=/tmp/old/build/bin/kez_unpack bench/pack_vs_tools.sh
#   BASELINE=/tmp/old/build/bin/kez_unpack BASELINE_THREADS="1 8" bench/pack_vs_tools.sh
#
# Needs a Release build with Google Benchmark installed (libbenchmark-dev),
# and pigz for the packing comparison (apt-get install pigz; without it that
# column is left out). Run it on a quiet machine: other work on the cores
# shows in every threaded figure. The files are made in a temporary directory
# under ${TMPDIR:-/tmp} and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

KEZ_UNPACK=${KEZ_UNPACK:-build/bin/kez_unpack}
PARTS=${PARTS:-build/bin/bench/pack_parts_bench}
SIZE=${SIZE:-1000000000}
REPS=${REPS:-3}
THREAD_COUNTS=${THREAD_COUNTS:-1 2 4 8}
BASELINE=${BASELINE:-}
BASELINE_THREADS=${BASELINE_THREADS:-}
KEY=$(grep -Eo '^[0-9a-fA-F]{64}' tests/data/sample.key)

[ -x "$KEZ_UNPACK" ] || { echo "no kez_unpack at $KEZ_UNPACK (build first)" >&2; exit 1; }
[ -x "$PARTS" ] || { echo "no $PARTS (install libbenchmark-dev, rebuild)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kez_pack_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
plain=$work/dataset.tab

echo "== making a $SIZE-byte dataset-like text file"
python3 - "$SIZE" "$plain" <<'PY'
import random, sys
size, path = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(7)
# Record lines in tree text form with varied values, as in a dataset file.
lines = []
for _ in range(200000):
    fields = "".join("&s#f_%d_0_0=%s" % (f, rnd.randrange(10) if rnd.random() < 0.7
                                         else "%.3f" % (rnd.random() * 100))
                     for f in range(20, 44))
    lines.append(("[25&i#eid=%d%s]\n" % (1000000 + rnd.randrange(9000000), fields)).encode())
block = b"".join(lines)
with open(path, "wb") as out:
    written, turn = 0, 0
    while written < size:
        shift = turn * 99991 % len(block)
        piece = (block[shift:] + block[:shift])[:size - written]
        out.write(piece)
        written += len(piece)
        turn += 1
PY

# Prints "wall user sys maxrss_kB" of one run of the command; its output goes
# to the file given first.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
out = open(sys.argv[1], "wb")
start = time.perf_counter()
child = subprocess.Popen(sys.argv[2:], stdout=out)
_, status, usage = __import__("os").wait4(child.pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit("command failed: %s" % " ".join(sys.argv[2:]))
print("%.3f %.3f %.3f %d" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
PY
}

# Prints the seconds it takes to read file $1 and write the bytes of file $2
# (held in memory beforehand) to the new file $3, in 10,000,000-byte pieces:
# the file input and output that any tool doing the job has, timed in the
# same conditions as the program's runs.
file_io() {
  python3 - "$@" <<'PY'
import os, sys, time
source, content, target = sys.argv[1:4]
data = open(content, "rb").read()
if os.path.exists(target):
    os.unlink(target)
start = time.perf_counter()
with open(source, "rb", buffering=0) as reader:
    while reader.read(10000000):
        pass
with open(target, "wb", buffering=0) as writer:
    view = memoryview(data)
    for at in range(0, len(data), 10000000):
        writer.write(view[at:at + 10000000])
print("%.3f" % (time.perf_counter() - start))
os.unlink(target)
PY
}

# keep_best NAME RUN: keeps the run with the least first field in best_NAME.
best_pack="" best_unpack="" best_dgst="" best_io_pack="" best_io_unpack=""
keep_best() {
  local var=best_$1 run=$2
  if [ -z "${!var}" ] || awk -v a="$run" -v b="${!var}" 'BEGIN { split(a, x); split(b, y); exit !(x[1] < y[1]) }'; then
    printf -v "$var" '%s' "$run"
  fi
}

cat "$plain" >/dev/null
for ((rep = 1; rep <= REPS; rep++)); do
  rm -f "${plain}_bpd"
  run=$(KEZ_THREADS=1 measure "$work/pack.out" "$KEZ_UNPACK" -e "$plain" "$KEY")
  keep_best pack "$run"
  rm -f "${plain}_bpd_kez"
  run=$(KEZ_THREADS=1 measure "$work/unpack.out" "$KEZ_UNPACK" "${plain}_bpd" "$KEY")
  keep_best unpack "$run"
  run=$(measure "$work/dgst.out" openssl dgst -md5 "$plain")
  keep_best dgst "$run"
  keep_best io_unpack "$(file_io "${plain}_bpd" "${plain}_bpd_kez" "$work/io_copy")"
  keep_best io_pack "$(file_io "$plain" "${plain}_bpd" "$work/io_copy")"
  echo "run $rep (1 thread): best so far: pack ${best_pack%% *} s, unpack ${best_unpack%% *} s"
done

cmp "$plain" "${plain}_bpd_kez"
want=$(sed -n 's/.*= *\([0-9a-f]*\)$/\1/p' "$work/dgst.out")
grep -q "MD5 computed:  $want" "$work/unpack.out" || { echo "unpack MD5 differs" >&2; exit 1; }
rm -f "${plain}_bpd_kez"

echo "== plain inflate with Python's zlib (chunks of 10,000,000 bytes, level 6)"
inflate=$(python3 - "$plain" "$REPS" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
streams = [zlib.compress(data[at:at + 10000000], 6) for at in range(0, len(data), 10000000)]
best = None
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    for stream in streams:
        zlib.decompress(stream)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print("%.3f" % best)
PY
)

echo "== on threads: kez_unpack and pigz -6 at $THREAD_COUNTS threads"
command -v pigz >/dev/null || echo "(pigz is not installed: its column is left out)"
curve=""
for threads in $THREAD_COUNTS; do
  best_tu="" best_tp="" best_pigz=""
  for ((rep = 1; rep <= REPS; rep++)); do
    rm -f "$work/threads_bpd" "$work/threads_bpd_kez"
    ln -f "${plain}_bpd" "$work/threads_bpd"
    keep_best tu "$(KEZ_THREADS=$threads measure "$work/tu.out" "$KEZ_UNPACK" "$work/threads_bpd" "$KEY")"
    cmp -s "$plain" "$work/threads_bpd_kez" || { echo "unpacking on $threads threads differs" >&2; exit 1; }
    rm -f "$work/threads_bpd_kez" "${plain}_bpd_t"
    ln -f "$plain" "${plain}_t"
    keep_best tp "$(KEZ_THREADS=$threads measure "$work/tp.out" "$KEZ_UNPACK" -e "${plain}_t" "$KEY")"
    rm -f "${plain}_t_bpd" "${plain}_t"
    if command -v pigz >/dev/null; then
      keep_best pigz "$(measure "$work/pigz.gz" pigz -6 -p "$threads" -c "$plain")"
    fi
  done
  pigz_wall=${best_pigz%% *}
  echo "  $threads threads: unpack ${best_tu%% *} s, pack ${best_tp%% *} s, pigz ${pigz_wall:--} s"
  curve+="$threads ${best_tu%% *} ${best_tp%% *} ${pigz_wall:-0} ;"
done
rm -f "$work/threads_bpd" "$work/pigz.gz"

baseline=""
if [ -n "$BASELINE" ]; then
  echo "== the baseline $BASELINE on one thread"
  best_bu="" best_bp=""
  for ((rep = 1; rep <= REPS; rep++)); do
    rm -f "${plain}_bpd_kez"
    keep_best bu "$(KEZ_THREADS=1 measure "$work/bu.out" "$BASELINE" "${plain}_bpd" "$KEY")"
    rm -f "${plain}_bpd_kez" "${plain}_b_bpd"
    ln -f "$plain" "${plain}_b"
    keep_best bp "$(KEZ_THREADS=1 measure "$work/bp.out" "$BASELINE" -e "${plain}_b" "$KEY")"
    rm -f "${plain}_b_bpd" "${plain}_b"
  done
  rm -f "${plain}_bpd_kez"
  baseline="${best_bu%% *} ${best_bp%% *}"
  echo "  unpack ${best_bu%% *} s, pack ${best_bp%% *} s"
fi

if [ -n "$BASELINE" ] && [ -n "$BASELINE_THREADS" ]; then
  echo "== side by side with the baseline, each run after a sync (wall seconds, best of $REPS)"
  for threads in $BASELINE_THREADS; do
    best_su="" best_sbu="" best_sp="" best_sbp=""
    for ((rep = 1; rep <= REPS; rep++)); do
      for program in "$KEZ_UNPACK" "$BASELINE"; do
        which=s; [ "$program" = "$BASELINE" ] && which=sb
        rm -f "${plain}_bpd_kez"
        sync
        keep_best ${which}u "$(KEZ_THREADS=$threads measure "$work/su.out" "$program" "${plain}_bpd" "$KEY")"
        rm -f "${plain}_bpd_kez" "${plain}_s_bpd"
        ln -f "$plain" "${plain}_s"
        sync
        keep_best ${which}p "$(KEZ_THREADS=$threads measure "$work/sp.out" "$program" -e "${plain}_s" "$KEY")"
        rm -f "${plain}_s_bpd" "${plain}_s"
      done
    done
    awk -v t="$threads" -v u="${best_su%% *}" -v bu="${best_sbu%% *}" -v p="${best_sp%% *}" \
        -v bp="${best_sbp%% *}" 'BEGIN {
      printf "  %s threads: unpack %.3f s, baseline %.3f s (%+.3f s, ratio %.3f);" \
             " pack %.3f s, baseline %.3f s (%+.3f s, ratio %.3f)\n",
             t, u, bu, u - bu, u / bu, p, bp, p - bp, p / bp }'
  done
  rm -f "${plain}_bpd_kez"
fi

echo "== the parts alone (pack_parts_bench)"
# On one thread, as the parts are timed: the packer's own rows are then the
# single-threaded run's.
KEZ_THREADS=1 KEZ_BENCH_PLAIN=$plain KEZ_BENCH_PACKED=${plain}_bpd KEZ_BENCH_KEY=$KEY KEZ_BENCH_REPS=$REPS \
  "$PARTS" --benchmark_format=json --benchmark_out="$work/parts.json" \
  --benchmark_out_format=json >/dev/null

python3 - "$work/parts.json" "$SIZE" "$(stat -c %s "${plain}_bpd")" \
  "$best_pack" "$best_unpack" "$best_dgst" "$inflate" "$best_io_pack" "$best_io_unpack" \
  "$curve" "$baseline" <<'PY'
import json, sys
# The best repetition of each part: the repetitions' own rows, which a run
# of one repetition has without the aggregate rows.
parts = {}
for row in json.load(open(sys.argv[1]))["benchmarks"]:
    if row.get("run_type", "iteration") == "iteration":
        name = row["run_name"].split("/")[0]
        seconds = row["real_time"] / 1000.0  # ms to s
        parts[name] = min(seconds, parts.get(name, seconds))
size, packed = int(sys.argv[2]), int(sys.argv[3])
pack = [float(x) for x in sys.argv[4].split()]
unpack = [float(x) for x in sys.argv[5].split()]
dgst = float(sys.argv[6].split()[0])
inflate = float(sys.argv[7])
parts["FileIoPack"], parts["FileIoUnpack"] = float(sys.argv[8]), float(sys.argv[9])

def line(name, seconds, n=size):
    print("  %-34s %8.3f s  %7.0f MB/s" % (name, seconds, n / seconds / 1e6))

print("plain %d bytes, packed %d bytes (ratio %.3f)" % (size, packed, packed / size))
print("unpacking:")
line("kez_unpack (wall)", unpack[0])
print("  %-34s %8.3f s user, %.3f s sys, peak memory %.0f MB"
      % ("", unpack[1], unpack[2], unpack[3] / 1024))
line("Packer::unpack in the bench", parts["PackerUnpack"])
cpu = parts["Inflate"] + parts["Decrypt"] + parts["Md5Plain"] + parts["Md5Packed"]
io = parts["FileIoUnpack"]
for name in ("Inflate", "InflateLibdeflate", "Decrypt", "Md5Plain", "Md5Packed"):
    line("  " + name, parts[name], packed if name in ("Decrypt", "Md5Packed") else size)
line("  read packed, write plain file", io)
line("openssl dgst -md5 (plain)", dgst)
line("plain inflate, Python zlib", inflate)
print("  ratio kez_unpack user time / (inflate + AES + MD5s)    = %.3f" % (unpack[1] / cpu))
print("  ratio kez_unpack wall / (inflate + AES + MD5s + file I/O) = %.3f" % (unpack[0] / (cpu + io)))
print("  ratio Packer::unpack / (inflate + AES + MD5s + file I/O)  = %.3f"
      % (parts["PackerUnpack"] / (cpu + io)))
print("packing:")
line("kez_unpack -e (wall)", pack[0])
print("  %-34s %8.3f s user, %.3f s sys, peak memory %.0f MB"
      % ("", pack[1], pack[2], pack[3] / 1024))
line("Packer::pack in the bench", parts["PackerPack"])
cpu = parts["Deflate"] + parts["Encrypt"] + parts["Md5Plain"] + parts["Md5Packed"]
io = parts["FileIoPack"]
for name in ("Deflate", "DeflateLibdeflate", "Encrypt", "Md5Plain", "Md5Packed"):
    line("  " + name, parts[name], packed if name in ("Encrypt", "Md5Packed") else size)
line("  read plain, write packed file", io)
print("  ratio kez_unpack -e user time / (deflate + AES + MD5s)    = %.3f" % (pack[1] / cpu))
print("  ratio kez_unpack -e wall / (deflate + AES + MD5s + file I/O) = %.3f" % (pack[0] / (cpu + io)))
print("  ratio Packer::pack / (deflate + AES + MD5s + file I/O)  = %.3f"
      % (parts["PackerPack"] / (cpu + io)))
print("goal: every ratio <= 1.10")

floor = parts["Md5Plain"]
print("on threads (wall seconds; the serial floor of unpacking, MD5 of the plain stream alone, "
      "is %.3f s):" % floor)
print("  %7s %10s %12s %10s %10s %12s" % ("threads", "unpack", "unpack/MD5", "pack", "pigz -6",
                                         "pack/pigz"))
for row in sys.argv[10].split(";"):
    if not row.strip():
        continue
    threads, unpack_t, pack_t, pigz_t = row.split()
    pigz_t = float(pigz_t)
    print("  %7s %10.3f %12.3f %10.3f %10s %12s"
          % (threads, float(unpack_t), float(unpack_t) / floor, float(pack_t),
             "%.3f" % pigz_t if pigz_t else "-",
             "%.3f" % (float(pack_t) / pigz_t) if pigz_t else "-"))
print("goals at 8 threads: unpack <= 1.8 s and unpack/MD5 <= 1.2; pack <= 6 s and pack/pigz <= 1.1")
if sys.argv[11].strip():
    base_unpack, base_pack = (float(x) for x in sys.argv[11].split())
    print("one thread against the baseline: unpack %.3f s / %.3f s = %.3f, pack %.3f s / %.3f s = %.3f"
          % (unpack[0], base_unpack, unpack[0] / base_unpack, pack[0], base_pack,
             pack[0] / base_pack))
    print("goal: each at most 1.05")
PY
