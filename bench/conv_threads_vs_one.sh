#!/usr/bin/env bash
# kezconv at its default thread count (KEZ_THREADS unset) beside
# KEZ_THREADS=1, converting to CSV three shapes of input: a narrow dataset
# (13 columns, records of about 200 bytes, about 300 MB), a wide one (2,000
# columns, records of about 31 kB, about 310 MB) and one field of the wide
# one (-s, a few columns of each record). Each on 2, 4 and 8 cores
# (taskset), and on 8 cores beside a CPU-bound load of as many busy loops
# on the same cores. With BASELINE naming another build's kezconv (today's
# main, say), it converts each shape too, at both thread counts, in the
# same runs.
#
# The runs alternate: each pair runs every program once, the first of the
# pair first in one pair and last in the next, so that a change of the
# machine's load falls on all of them alike. Each figure is the median of
# PAIRS pairs; default/one is the median of the pairs' ratios.
# Goals: the default never slower than one thread by more than 5% (ratio at
# most 1.05) on any row; on 8 cores at least 1.5 times as fast (ratio at
# most 0.67) on the narrow and the wide dataset, without the load.
#
# The outputs are written beside the inputs, on a memory file system by
# default (/dev/shm where there is one), so that the figures are those of
# the conversion and not of the disk taking the output (WORK=directory
# puts them elsewhere: on a disk, the flush before publishing bounds the
# time). Every run's CSV must equal the first one of its shape.
#
#   bench/conv_threads_vs_one.sh               uses build/bin/kezconv
#   BASELINE=/path/to/main/build/bin/kezconv bench/conv_threads_vs_one.sh
#   KEZCONV=path PAIRS=7 CORES="2 4 8" LOAD_CORES=8 NARROW_PARTICIPANTS=1500000 \
#     WIDE_PARTICIPANTS=10000 FIELD=1200 SHAPES="narrow wide field" WORK=/dev/shm \
#     bench/conv_threads_vs_one.sh
#   LOAD_CORES=0 skips the loaded row.
set -euo pipefail
cd "$(dirname "$0")/.."

KEZCONV=$(realpath "${KEZCONV:-build/bin/kezconv}")
BASELINE=${BASELINE:+$(realpath "$BASELINE")}
PAIRS=${PAIRS:-7}
CORES=${CORES:-2 4 8}
LOAD_CORES=${LOAD_CORES:-8}
NARROW_PARTICIPANTS=${NARROW_PARTICIPANTS:-1500000}
WIDE_PARTICIPANTS=${WIDE_PARTICIPANTS:-10000}
FIELD=${FIELD:-1200}
SHAPES=${SHAPES:-narrow wide field}
default_work=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && default_work=/dev/shm
WORK=${WORK:-$default_work}

[ -x "$KEZCONV" ] || { echo "no kezconv at $KEZCONV (build first)" >&2; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "no kezconv at $BASELINE" >&2; exit 1; }

work=$(mktemp -d "$WORK/kezconv_threads.XXXXXX")
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT

# make_dataset FILE PARTICIPANTS COLUMNS: bench/conv_dataset.py's dataset.
make_dataset() {
  python3 bench/conv_dataset.py "$1" "$2" "$3"
}

# allowed, and cores N: the first N cores the script may run on.
source bench/cores.sh

now_ns() { date +%s%N; }

# median NUMBERS...: the median (the mean of the middle two of an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# convert SHAPE PROGRAM THREADS CORELIST INPUT FLAGS...: nanoseconds of one
# conversion to CSV (THREADS "default": KEZ_THREADS unset); the CSV must
# equal the first one made of the shape.
convert() {
  local shape=$1 program=$2 threads=$3 on=$4 input=$5; shift 5
  local start t
  rm -f "$work/out.csv"
  start=$(now_ns)
  if [ "$threads" = default ]; then
    (cd "$work" && env -u KEZ_THREADS taskset -c "$on" "$program" "$input" csv -oout "$@" \
       >"$work/kez.out") || { echo "$program failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
  else
    (cd "$work" && KEZ_THREADS=$threads taskset -c "$on" "$program" "$input" csv -oout "$@" \
       >"$work/kez.out") || { echo "$program failed:" >&2; tail -c 2000 "$work/kez.out" >&2; exit 1; }
  fi
  t=$(($(now_ns) - start))
  if [ -f "$work/first_$shape.csv" ]; then
    cmp -s "$work/out.csv" "$work/first_$shape.csv" || {
      echo "$program ($threads threads, cores $on) wrote another CSV of $shape" >&2; exit 1; }
  else
    mv "$work/out.csv" "$work/first_$shape.csv"
  fi
  echo "$t"
}

echo "== making the datasets in $work"
for shape in $SHAPES; do
  case $shape in
    narrow) [ -f "$work/narrow.tab" ] || make_dataset "$work/narrow.tab" "$NARROW_PARTICIPANTS" 13 ;;
    wide | field) [ -f "$work/wide.tab" ] || make_dataset "$work/wide.tab" "$WIDE_PARTICIPANTS" 2000 ;;
    *) echo "unknown shape $shape (narrow, wide, field)" >&2; exit 1 ;;
  esac
done
for input in "$work"/*.tab; do cat "$input" >/dev/null; done

programs=("$KEZCONV default" "$KEZCONV 1")
[ -n "$BASELINE" ] && programs+=("$BASELINE default" "$BASELINE 1")

settings=()
for n in $CORES; do
  if ((n > ${#allowed[@]})); then
    echo "(only ${#allowed[@]} cores here: no row for $n)" >&2
    continue
  fi
  settings+=("$n")
done
if ((LOAD_CORES > 0)); then
  if ((LOAD_CORES > ${#allowed[@]})); then
    echo "(only ${#allowed[@]} cores here: no loaded row)" >&2
  else
    settings+=("${LOAD_CORES}+load")
  fi
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $PAIRS pairs per row, medians in seconds"
header="shape                cores    default  one thread  default/one  default MB/s"
[ -n "$BASELINE" ] && header+="    main default  main one  main default/one"
echo "$header"
for shape in $SHAPES; do
  case $shape in
    narrow) input=narrow.tab flags=() ;;
    wide) input=wide.tab flags=() ;;
    field) input=wide.tab flags=("-s$FIELD") ;;
  esac
  size=$(stat -c %s "$work/$input")
  label=$(awk -v s="$shape" -v b="$size" 'BEGIN { printf "%s (%.0f MB)", s, b / 1e6 }')
  for setting in "${settings[@]}"; do
    n=${setting%+load}
    on=$(cores "$n")
    if [ "$setting" != "$n" ]; then
      for ((i = 0; i < n; i++)); do
        taskset -c "$on" awk 'BEGIN { for (;;) x++ }' &
        load_pids+=("$!")
      done
    fi
    declare -A times=()
    ratios=() base_ratios=()
    for ((pair = 0; pair < PAIRS; pair++)); do
      order=("${programs[@]}")
      if ((pair % 2)); then
        order=()
        for ((k = ${#programs[@]} - 1; k >= 0; k--)); do order+=("${programs[$k]}"); done
      fi
      declare -A this=()
      for entry in "${order[@]}"; do
        read -r program threads <<<"$entry"
        this[$entry]=$(convert "$shape" "$program" "$threads" "$on" "$input" "${flags[@]}")
        times[$entry]+=" ${this[$entry]}"
      done
      ratios+=("$(awk -v d="${this[$KEZCONV default]}" -v o="${this[$KEZCONV 1]}" \
        'BEGIN { print d / o }')")
      if [ -n "$BASELINE" ]; then
        base_ratios+=("$(awk -v d="${this[$BASELINE default]}" -v o="${this[$BASELINE 1]}" \
          'BEGIN { print d / o }')")
      fi
      unset this
    done
    [ "$setting" != "$n" ] && stop_load
    # shellcheck disable=SC2086
    d=$(median ${times[$KEZCONV default]})
    # shellcheck disable=SC2086
    o=$(median ${times[$KEZCONV 1]})
    r=$(median "${ratios[@]}")
    line=$(awk -v l="$label" -v c="$setting" -v d="$d" -v o="$o" -v r="$r" -v s="$size" \
      'BEGIN { printf "%-20s %-8s %7.3f  %10.3f  %11.3f  %12.0f", l, c, d / 1e9, o / 1e9, r,
               s / d * 1e3 }')
    if [ -n "$BASELINE" ]; then
      # shellcheck disable=SC2086
      bd=$(median ${times[$BASELINE default]})
      # shellcheck disable=SC2086
      bo=$(median ${times[$BASELINE 1]})
      br=$(median "${base_ratios[@]}")
      line+=$(awk -v d="$bd" -v o="$bo" -v r="$br" \
        'BEGIN { printf "    %12.3f  %8.3f  %16.3f", d / 1e9, o / 1e9, r }')
    fi
    echo "$line"
    unset times
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goals: default/one at most 1.05 on every row; at most 0.67 on 8 cores, narrow and wide"
