#!/usr/bin/env bash
# Times kez_md5 against `openssl dgst -md5` on one 1 GB file, side by side in
# one run, and prints the best of a few repetitions of each and their ratio.
# The goal is a ratio (kez_md5 / openssl) of at most 1.05.
#
#   bench/md5_vs_openssl.sh            uses build/bin/kez_md5
#   KEZ_MD5=path REPS=7 bench/md5_vs_openssl.sh
#
# The file is made in a temporary directory under ${TMPDIR:-/tmp} and
# removed at the end; it is read once before timing so that both tools read
# it from the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."

KEZ_MD5=${KEZ_MD5:-build/bin/kez_md5}
REPS=${REPS:-5}
SIZE=$((1024 * 1024 * 1024))

[ -x "$KEZ_MD5" ] || { echo "no kez_md5 at $KEZ_MD5 (build first)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kez_md5_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin

echo "== making a $SIZE-byte file"
head -c "$SIZE" /dev/urandom >"$file"
cat "$file" >/dev/null

now_ns() { date +%s%N; }

# Prints the elapsed nanoseconds of one run; the tool's output goes to $2.
time_run() {
  local out=$1; shift
  local start end
  start=$(now_ns)
  "$@" >"$out"
  end=$(now_ns)
  echo $((end - start))
}

best_kez=0
best_ossl=0
for ((rep = 1; rep <= REPS; rep++)); do
  # Alternate the order so that neither tool always runs second.
  if ((rep % 2)); then
    t_kez=$(time_run "$work/kez.out" "$KEZ_MD5" "$file")
    t_ossl=$(time_run "$work/ossl.out" openssl dgst -md5 "$file")
  else
    t_ossl=$(time_run "$work/ossl.out" openssl dgst -md5 "$file")
    t_kez=$(time_run "$work/kez.out" "$KEZ_MD5" "$file")
  fi
  awk -v r="$rep" -v k="$t_kez" -v o="$t_ossl" \
    'BEGIN { printf "run %d: kez_md5 %.3f s, openssl %.3f s\n", r, k / 1e9, o / 1e9 }'
  if ((best_kez == 0 || t_kez < best_kez)); then best_kez=$t_kez; fi
  if ((best_ossl == 0 || t_ossl < best_ossl)); then best_ossl=$t_ossl; fi
done

kez_digest=$(sed -n 's/^Size=[0-9]*, MD5=\([0-9a-f]*\)$/\1/p' "$work/kez.out")
ossl_digest=$(sed -n 's/.*= *\([0-9a-f]*\)$/\1/p' "$work/ossl.out")
if [ -z "$kez_digest" ] || [ "$kez_digest" != "$ossl_digest" ]; then
  echo "digests differ: kez_md5 '$kez_digest', openssl '$ossl_digest'" >&2
  exit 1
fi

awk -v k="$best_kez" -v o="$best_ossl" -v n="$SIZE" -v r="$REPS" 'BEGIN {
  printf "best of %d: kez_md5 %.3f s (%.0f MB/s), openssl %.3f s (%.0f MB/s)\n",
         r, k / 1e9, n / k * 1e3, o / 1e9, n / o * 1e3
  printf "ratio kez_md5 / openssl = %.3f (goal <= 1.05)\n", k / o
}'
