#!/usr/bin/env bash
# Times kez_unpack unpacking files of few or tiny chunks, at the default
# thread count beside one thread (KEZ_THREADS=1), run after run in turn, so
# that the machine's mood touches both alike: where the work is too little
# to share, the default count must not be slower than one thread.
#
#   10,000 chunks of 1,000 bytes, 2,728 chunks of one byte, 1,000 chunks of
#   10 kB, 625 chunks of 16 kB, 160 chunks of 64 kB, 8 chunks of 1 MB, 16
#   chunks of 250 kB, 2 chunks of 5 MB and 33 chunks of 2 MB, of
#   dataset-like text (made with tests/pack_layout.py).
#   Goal: the default count never clearly slower than one thread (within 5%,
#   the best of REPS runs each).
#
#   bench/unpack_small_chunks.sh               REPS=9 by default
#   BASELINE=/tmp/old/build/bin/kez_unpack bench/unpack_small_chunks.sh
#
# With BASELINE naming another build's kez_unpack, that program runs the
# same files at both counts in the same turns. Needs python3-cryptography
# (./dev installs it). The files are made in a temporary directory under
# ${TMPDIR:-/tmp} and removed at the end; the outputs go to /dev/shm where
# there is one, so that the flush before the output's rename costs nothing
# and the figures are the program's own.
set -euo pipefail
cd "$(dirname "$0")/.."

KEZ_UNPACK=${KEZ_UNPACK:-build/bin/kez_unpack}
REPS=${REPS:-9}
BASELINE=${BASELINE:-}
KEY=$(grep -Eo '^[0-9a-fA-F]{64}' tests/data/sample.key)
[ -x "$KEZ_UNPACK" ] || { echo "no kez_unpack at $KEZ_UNPACK (build first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kez_small_bench.XXXXXX")
out=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/kez_small_out.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT

FILES="10000x1000 2728x1 1000x10000 625x16000 160x64000 8x1000000 16x250000 2x5000000 33x2000000"
echo "== making the files"
PYTHONPATH=tests python3 - "$work" $FILES <<'PY'
import sys
import pack_layout
pack_layout.use_cryptography()
folder = sys.argv[1]
for name in sys.argv[2:]:
    count, size = (int(x) for x in name.split("x"))
    plain = pack_layout.dataset_text(count * size, seed=count)
    with open("%s/%s" % (folder, name), "wb") as handle:
        handle.write(pack_layout.pack(plain, pack_layout.KEY, size))
PY

# Prints the wall seconds of one unpacking of file $2 by program $1 with
# KEZ_THREADS=$3 (empty: the default count).
run_once() {
  local program=$1 file=$2 threads=$3
  rm -f "$out/in" "$out/in_kez"
  ln -s "$file" "$out/in"
  python3 - "$program" "$out/in" "$KEY" "$threads" <<'PY'
import os, subprocess, sys, time
program, packed, key, threads = sys.argv[1:5]
env = dict(os.environ)
env.pop("KEZ_THREADS", None)
if threads:
    env["KEZ_THREADS"] = threads
start = time.perf_counter()
done = subprocess.run([program, packed, key], stdout=subprocess.DEVNULL, env=env)
took = time.perf_counter() - start
if done.returncode != 0:
    sys.exit("%s failed on %s" % (program, packed))
print("%.4f" % took)
PY
}

programs="$KEZ_UNPACK"
[ -n "$BASELINE" ] && programs+=" $BASELINE"
printf "  %-12s %10s %10s %8s" "chunks" "1 thread" "default" "ratio"
[ -n "$BASELINE" ] && printf " %14s %14s %8s" "baseline 1" "baseline def." "ratio"
printf "\n"
for name in $FILES; do
  declare -A best=()
  for ((rep = 1; rep <= REPS; rep++)); do
    for program in $programs; do
      for threads in 1 ""; do
        key="$program/$threads"
        took=$(run_once "$program" "$work/$name" "$threads")
        if [ -z "${best[$key]:-}" ] || awk -v a="$took" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
          best[$key]=$took
        fi
      done
    done
  done
  one=${best[$KEZ_UNPACK/1]} def=${best[$KEZ_UNPACK/]}
  awk -v n="$name" -v a="$one" -v b="$def" 'BEGIN { printf "  %-12s %10.4f %10.4f %8.3f", n, a, b, b / a }'
  if [ -n "$BASELINE" ]; then
    bone=${best[$BASELINE/1]} bdef=${best[$BASELINE/]}
    awk -v a="$bone" -v b="$bdef" 'BEGIN { printf " %14.4f %14.4f %8.3f", a, b, b / a }'
  fi
  printf "\n"
  unset best
done
echo "goal: every ratio of this build (default / one thread) at most 1.05"
