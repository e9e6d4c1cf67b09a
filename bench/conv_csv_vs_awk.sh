#!/usr/bin/env bash
# Converts a synthetic dataset of 10,000 participants by 2,000 columns (about
# 300 MB) to CSV with kezconv, and does the same field extraction with a
# plain awk script on the same file in the same run. Prints the throughput of
# kezconv with 1, 2, 4 and 8 threads (KEZ_THREADS; one thread on one core,
# more on every core the script may use) and of awk on one core (MB of input per second, best of a few
# repetitions), and kezconv's peak resident memory converting 2,000 and
# 50,000 participants of the same columns (about 60 MB and 1.5 GB), with one
# thread and with all, which must be about the same at both sizes (the
# conversion streams a bounded number of records, and each worker's memory
# reaches its bound early in a run).
# Goals: at least 600 MB/s of input with every thread; with KEZ_THREADS=1 at
# least 150 MB/s on one core; peak memory independent of the number of
# participants (within 10% from the smaller dataset to the larger). Every
# thread count writes the same CSV, and the awk output must equal its data
# lines.
#
# Then the first 32 and 550 participants (about 1 MB and 18 MB;
# SMALL_PARTICIPANTS changes them) to CSV and to SAS with the default thread
# count beside KEZ_THREADS=1, run after run in turn (goal: the default never
# clearly slower, within 5%).
#
# With BASELINE naming another build's kezconv (an earlier version), both
# convert the full dataset side by side at each thread count, run after run in
# turn, each run after a sync so that neither pays for the writeback of the
# other's output: what a change costs or saves, the flushes of the output to
# the disk included.
#
#   bench/conv_csv_vs_awk.sh            uses build/bin/kezconv
#   KEZCONV=path REPS=5 PARTICIPANTS=10000 COLUMNS=2000 THREADS="1 2 4 8" \
#     MEMORY_PARTICIPANTS="2000 50000" SMALL_PARTICIPANTS="32 550" bench/conv_csv_vs_awk.sh
#   BASELINE=/tmp/old/build/bin/kezconv THREADS="1 8" bench/conv_csv_vs_awk.sh
#
# The files are made in a temporary directory under ${TMPDIR:-/tmp} and
# removed at the end; the input is read once before timing so that both
# tools read it from the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."

KEZCONV=$(realpath "${KEZCONV:-build/bin/kezconv}")
REPS=${REPS:-3}
PARTICIPANTS=${PARTICIPANTS:-10000}
COLUMNS=${COLUMNS:-2000}
THREADS=${THREADS:-1 2 4 8}
BASELINE=${BASELINE:+$(realpath "$BASELINE")}
MEMORY_PARTICIPANTS=${MEMORY_PARTICIPANTS:-2000 50000}
SMALL_PARTICIPANTS=${SMALL_PARTICIPANTS:-32 550}
AWK=$(command -v mawk || command -v awk)

[ -x "$KEZCONV" ] || { echo "no kezconv at $KEZCONV (build first)" >&2; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "no kezconv at $BASELINE" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kezconv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_dataset FILE PARTICIPANTS: the header describes COLUMNS columns of
# mixed types; records come from a pool of distinct lines, each with its own
# participant id, and leave about one value in ten absent.
make_dataset() {
  python3 bench/conv_dataset.py "$1" "$2" "$COLUMNS"
}

# The same extraction in awk: every record's members by name, the selected
# columns in header order, quoted, with quotes doubled and the escapes of the
# generated texts undone.
cat >"$work/extract.awk" <<'AWK'
BEGIN { FS = "&" }
/^@\[/ {
  sub(/\][^\]]*$/, "")
  split("", v)
  for (i = 2; i <= NF; i++) {
    p = index($i, "=")
    v[substr($i, 3, p - 3)] = substr($i, p + 1)
  }
  line = "\""
  for (j = 0; j < ncols; j++) {
    k = "c" j
    x = (k in v) ? v[k] : ""
    if (x ~ /[+%]/) { gsub(/\+/, " ", x); gsub(/%22/, "\"\"", x); gsub(/%2C/, ",", x) }
    line = line (j ? "\",\"" : "") x
  }
  print line "\""
}
AWK

now_ns() { date +%s%N; }

# peak_rss FILE THREADS: kezconv's maximum resident set size in kB converting
# FILE with KEZ_THREADS=THREADS.
peak_rss() {
  (cd "$work" && KEZ_THREADS=$2 /usr/bin/time -v "$KEZCONV" "$1" csv >/dev/null \
     2>"$work/time.txt") || {
    echo "kezconv failed on $1" >&2; cat "$work/time.txt" >&2; exit 1; }
  sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/time.txt"
}

# allowed, and cores N: the first N cores the script may run on.
source bench/cores.sh

echo "== making $PARTICIPANTS participants by $COLUMNS columns"
make_dataset "$work/full.tab" "$PARTICIPANTS"
size=$(stat -c %s "$work/full.tab")
echo "input: $size bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/full.tab" >/dev/null

declare -A best
best_awk=0
for ((rep = 1; rep <= REPS; rep++)); do
  line="run $rep:"
  for n in $THREADS; do
    # One thread on one core, as awk; more threads where the scheduler puts
    # them (cores chosen by hand may share a physical core under a virtual
    # machine).
    on=$(cores "$((n == 1 ? 1 : ${#allowed[@]}))")
    start=$(now_ns)
    (cd "$work" && KEZ_THREADS=$n taskset -c "$on" "$KEZCONV" full.tab csv >kez.out) || {
      echo "kezconv failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
    t=$(($(now_ns) - start))
    if [ -f "$work/first.csv" ]; then
      cmp -s "$work/full.csv" "$work/first.csv" || {
        echo "kezconv with $n threads wrote another CSV" >&2; exit 1; }
    else
      mv "$work/full.csv" "$work/first.csv"
    fi
    line+=$(awk -v n="$n" -v t="$t" 'BEGIN { printf " %d threads %.3f s,", n, t / 1e9 }')
    if [ -z "${best[$n]:-}" ] || ((t < best[$n])); then best[$n]=$t; fi
  done
  on=$(cores 1)
  start=$(now_ns)
  taskset -c "$on" "$AWK" -v ncols="$COLUMNS" -f "$work/extract.awk" "$work/full.tab" \
    >"$work/awk.csv"
  t_awk=$(($(now_ns) - start))
  echo "$line awk $(awk -v a="$t_awk" 'BEGIN { printf "%.3f s", a / 1e9 }')"
  if ((best_awk == 0 || t_awk < best_awk)); then best_awk=$t_awk; fi
done

if ! tail -n +2 "$work/first.csv" | cmp -s - "$work/awk.csv"; then
  echo "kezconv and awk outputs differ" >&2
  exit 1
fi

echo "best of $REPS (MB of input per second):"
for n in $THREADS; do
  awk -v n="$n" -v k="${best[$n]}" -v s="$size" \
    'BEGIN { printf "  kezconv, %d threads: %.3f s, %.0f MB/s\n", n, k / 1e9, s / k * 1e3 }'
done
awk -v a="$best_awk" -v s="$size" \
  'BEGIN { printf "  awk, one core:       %.3f s, %.0f MB/s\n", a / 1e9, s / a * 1e3 }'
echo "goals: >= 600 MB/s with every thread; >= 150 MB/s with KEZ_THREADS=1"

if [ -n "$BASELINE" ]; then
  echo "side by side with the baseline $BASELINE, each run after a sync (best of $REPS):"
  for n in $THREADS; do
    on=$(cores "$((n == 1 ? 1 : ${#allowed[@]}))")
    best_new=0 best_base=0
    for ((rep = 1; rep <= REPS; rep++)); do
      for program in "$KEZCONV" "$BASELINE"; do
        rm -f "$work/full.csv"
        sync
        start=$(now_ns)
        (cd "$work" && KEZ_THREADS=$n taskset -c "$on" "$program" full.tab csv >kez.out) || {
          echo "$program failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
        t=$(($(now_ns) - start))
        cmp -s "$work/full.csv" "$work/first.csv" || {
          echo "$program with $n threads wrote another CSV" >&2; exit 1; }
        if [ "$program" = "$KEZCONV" ]; then
          if ((best_new == 0 || t < best_new)); then best_new=$t; fi
        elif ((best_base == 0 || t < best_base)); then
          best_base=$t
        fi
      done
    done
    awk -v n="$n" -v k="$best_new" -v b="$best_base" 'BEGIN {
      printf "  %d threads: kezconv %.3f s, baseline %.3f s (%+.3f s, ratio %.3f)\n",
             n, k / 1e9, b / 1e9, (k - b) / 1e9, k / b }'
  done
  rm -f "$work/full.csv"
fi

# Small datasets, where a thread costs more than it reads: the default
# thread count (KEZ_THREADS unset) beside KEZ_THREADS=1, to CSV and to SAS
# (two passes), run after run in turn, each after a sync.
echo "default thread count beside one thread, each run after a sync (best of $REPS):"
for p in $SMALL_PARTICIPANTS; do
  { head -n $((1 + p)) "$work/full.tab"; printf 'X[1&i#npids=%d]\n' "$p"; } >"$work/small.tab"
  small_size=$(stat -c %s "$work/small.tab")
  for format in csv sas; do
    best_one=0 best_default=0
    for ((rep = 1; rep <= REPS; rep++)); do
      for threads in 1 default; do
        sync
        start=$(now_ns)
        if [ "$threads" = 1 ]; then
          (cd "$work" && KEZ_THREADS=1 "$KEZCONV" small.tab "$format" >kez.out)
        else
          (cd "$work" && env -u KEZ_THREADS "$KEZCONV" small.tab "$format" >kez.out)
        fi || { echo "kezconv failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
        t=$(($(now_ns) - start))
        if [ "$threads" = 1 ]; then
          if ((best_one == 0 || t < best_one)); then best_one=$t; fi
        elif ((best_default == 0 || t < best_default)); then
          best_default=$t
        fi
      done
    done
    awk -v p="$p" -v s="$small_size" -v f="$format" -v o="$best_one" -v d="$best_default" 'BEGIN {
      printf "  %d participants (%.1f MB) to %s: one thread %.3f s, default %.3f s (ratio %.3f)\n",
             p, s / 1e6, f, o / 1e9, d / 1e9, d / o }'
  done
done
rm -f "$work/small.tab" "$work/small.csv" "$work/small.sas" "$work/small.sd2" "$work/small.log"
echo "goal: the default never clearly slower than one thread (ratio at most 1.05)"

# The memory datasets: the largest made, each smaller one its header and first
# records (the generator's records depend only on their index) with its own
# trailer.
rm -f "$work/full.tab" "$work/first.csv" "$work/awk.csv"
largest=0
for p in $MEMORY_PARTICIPANTS; do ((p > largest)) && largest=$p; done
echo "== making $largest participants by $COLUMNS columns for the memory figures"
make_dataset "$work/memory_$largest.tab" "$largest"
for p in $MEMORY_PARTICIPANTS; do
  [ "$p" = "$largest" ] && continue
  { head -n $((1 + p)) "$work/memory_$largest.tab"; printf 'X[1&i#npids=%d]\n' "$p"; } \
    >"$work/memory_$p.tab"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
all=$(nproc)
for n in 1 "$all"; do
  line="peak resident memory, $n threads:"
  first=0
  for p in $MEMORY_PARTICIPANTS; do
    rss=$(peak_rss "memory_$p.tab" "$n")
    rm -f "$work/memory_$p.csv"
    ((first == 0)) && first=$rss
    line+=$(awk -v r="$rss" -v p="$p" -v f="$first" \
      'BEGIN { printf " %d kB for %d participants (%.2f),", r, p, r / f }')
  done
  echo "${line%,}"
done
echo "goal: each figure within 10% of the first one at its thread count (the ratio in brackets)"
