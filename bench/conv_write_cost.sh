#!/usr/bin/env bash
# What each write(2) of kezconv's outputs costs where a write is a round trip:
# converts a synthetic dataset of 20,000 participants by 40 columns (about
# 8 MB, outputs of 6 to 8 MB) to csv, txt, sas, stata and r, and prints for
# each format the best time of a few runs
#   - on the local disk (the directory under ${TMPDIR:-/tmp});
#   - under an SMB-like stand-in: strace delays every write system call by
#     DELAY_US microseconds (default 500, a round trip to a file server on a
#     local network; only those calls stop the program), with the number of
#     writes to the outputs;
#   - on a real FUSE mount: an exFAT image on a loop device through
#     exfat-fuse (as root, where /dev/fuse, losetup, mkfs.exfat and
#     mount.exfat-fuse are there; left out otherwise, and with FUSE=0).
# Goal: the outputs reach the file a megabyte per write (a handful of writes
# per format), so that the stand-in and the FUSE mount cost no more than a
# fraction of a second above the local disk.
#
# With BASELINE naming another build's kezconv (an earlier version), both
# run side by side, run after run in turn, and their outputs must be the same
# bytes (the scripts' header comments and SAS's run tag masked).
#
#   bench/conv_write_cost.sh                  uses build/bin/kezconv
#   BASELINE=/tmp/old/build/bin/kezconv KEZCONV=path REPS=3 DELAY_US=500 \
#     PARTICIPANTS=20000 FORMATS="csv sas" FUSE=1 bench/conv_write_cost.sh
set -euo pipefail
cd "$(dirname "$0")/.."

KEZCONV=$(realpath "${KEZCONV:-build/bin/kezconv}")
BASELINE=${BASELINE:+$(realpath "$BASELINE")}
REPS=${REPS:-3}
DELAY_US=${DELAY_US:-500}
PARTICIPANTS=${PARTICIPANTS:-20000}
FORMATS=${FORMATS:-csv txt sas stata r}
FUSE=${FUSE:-1}

[ -x "$KEZCONV" ] || { echo "no kezconv at $KEZCONV (build first)" >&2; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "no kezconv at $BASELINE" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed (apt-get install strace)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kezconv_writes.XXXXXX")
loop=""
cleanup() {
  if mountpoint -q "$work/fuse" 2>/dev/null; then umount "$work/fuse" || true; fi
  [ -z "$loop" ] || losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== making $PARTICIPANTS participants by 40 columns"
PYTHONPATH=tests python3 - "$work/ds.pluv" "$PARTICIPANTS" <<'PY'
import random, sys
from kezconv_dataset import column, dataset
path, participants = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261217)
kinds = [11] * 12 + [31] * 10 + [41] * 8 + [51] * 5 + [61] * 4
columns = [column("eid", 11)] + [column("%d-0.0" % (100 + j), trt, 100 + j, 0, 0,
                                        title="Column %d of the test" % j)
                                 for j, trt in enumerate(kinds)]
words = ["alpha", "beta", "gamma,", "\"delta\"", "epsilon", "zeta"]
def value(trt):
    if trt == 11: return rng.randint(-1000, 2000000)
    if trt == 31: return "%.6g" % rng.uniform(-500, 5000)
    if trt == 51: return "%04d-%02d-%02d" % (rng.randint(1930, 2020), rng.randint(1, 12),
                                              rng.randint(1, 28))
    if trt == 61: return "2011-02-03T04:05:%02d" % rng.randint(0, 59)
    return " ".join(rng.choice(words) for _ in range(rng.randint(1, 5)))
pool = [dict((j, value(trt)) for j, trt in enumerate(kinds, start=1) if rng.random() < 0.9)
        for _ in range(64)]
records = [dict([(0, 1000000 + p)] + list(pool[p % len(pool)].items()))
           for p in range(participants)]
with open(path, "wb") as out:
    out.write(dataset(columns, records))
PY
echo "input: $(stat -c %s "$work/ds.pluv") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

fuse_dir=""
if [ "$FUSE" = 1 ] && [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] && command -v mkfs.exfat >/dev/null &&
   command -v mount.exfat-fuse >/dev/null && command -v losetup >/dev/null; then
  truncate -s 1G "$work/exfat.img"
  if mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 && loop=$(losetup -f --show "$work/exfat.img") &&
     mkdir "$work/fuse" && mount.exfat-fuse "$loop" "$work/fuse" >/dev/null 2>&1; then
    fuse_dir=$work/fuse
  else
    echo "(no exFAT FUSE mount could be made: left out)"
  fi
fi

now_ns() { date +%s%N; }

# run PROGRAM FORMAT DIR [delay]: converts in DIR (a copy of the input there);
# prints the seconds taken, and with "delay" also the writes to the outputs.
run() {
  local program=$1 format=$2 dir=$3 mode=${4:-} start t
  [ -f "$dir/ds.pluv" ] || cp "$work/ds.pluv" "$dir/ds.pluv"
  sync
  start=$(now_ns)
  if [ "$mode" = delay ]; then
    (cd "$dir" && strace -f -qq --seccomp-bpf -y -o "$work/trace" \
       -e trace=write,writev,pwrite64,pwritev -e signal=none \
       -e inject=write,writev,pwrite64,pwritev:delay_enter="$DELAY_US" \
       "$program" ds.pluv "$format" >"$work/kez.out")
  else
    (cd "$dir" && "$program" ds.pluv "$format" >"$work/kez.out")
  fi || { echo "$program $format failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
  t=$(($(now_ns) - start))
  if [ "$mode" = delay ]; then
    echo "$t $(grep -c 'write[v]*(.*<[^>]*\.tmp[^>/]\{6\}>' "$work/trace" || true)"
  else
    echo "$t"
  fi
}

# The outputs of a run, with what differs from run to run masked.
outputs() {
  local dir=$1 name
  for name in "$dir"/ds.*; do
    case "$name" in *.pluv | *.log) continue ;; esac
    echo "== ${name##*/}"
    sed -e 's/ created .* by \(kez2[a-z]*\) .*/ created <date> by \1 <stamp>/' \
        -e 's/\b\(f\|raw_\|labelled_\)[a-z]\{6\}\b/\1<tag>/g' "$name"
  done
}

mkdir "$work/disk"
programs=("$KEZCONV")
[ -z "$BASELINE" ] || programs+=("$BASELINE")
echo "best of $REPS; writes: to the outputs under the stand-in; delay: ${DELAY_US} us a write"
printf '%-6s %-9s %10s %12s %8s %10s\n' format program "disk s" "stand-in s" writes \
  "$([ -n "$fuse_dir" ] && echo "exFAT s")"
for format in $FORMATS; do
  declare -A best_disk=() best_delay=() writes=() best_fuse=()
  for ((rep = 1; rep <= REPS; rep++)); do
    for program in "${programs[@]}"; do
      t=$(run "$program" "$format" "$work/disk")
      if [ -z "${best_disk[$program]:-}" ] || ((t < best_disk[$program])); then
        best_disk[$program]=$t
      fi
      outputs "$work/disk" >"$work/out.$([ "$program" = "$KEZCONV" ] && echo new || echo base)"
      read -r t n <<<"$(run "$program" "$format" "$work/disk" delay)"
      writes[$program]=$n
      if [ -z "${best_delay[$program]:-}" ] || ((t < best_delay[$program])); then
        best_delay[$program]=$t
      fi
      if [ -n "$fuse_dir" ]; then
        t=$(run "$program" "$format" "$fuse_dir")
        if [ -z "${best_fuse[$program]:-}" ] || ((t < best_fuse[$program])); then
          best_fuse[$program]=$t
        fi
      fi
    done
    if [ -n "$BASELINE" ] && ! cmp -s "$work/out.new" "$work/out.base"; then
      echo "kezconv and the baseline wrote other $format outputs" >&2
      diff "$work/out.base" "$work/out.new" | head -20 >&2
      exit 1
    fi
  done
  for program in "${programs[@]}"; do
    awk -v f="$format" -v p="$([ "$program" = "$KEZCONV" ] && echo kezconv || echo baseline)" \
        -v d="${best_disk[$program]}" -v s="${best_delay[$program]}" -v n="${writes[$program]}" \
        -v x="${best_fuse[$program]:-}" 'BEGIN {
      printf "%-6s %-9s %10.3f %12.3f %8d %10s\n", f, p, d / 1e9, s / 1e9, n,
             x == "" ? "" : sprintf("%.3f", x / 1e9) }'
  done
  rm -f "$work"/disk/ds.[!p]*
  [ -z "$fuse_dir" ] || rm -f "$fuse_dir"/ds.[!p]*
  unset best_disk best_delay writes best_fuse
done
