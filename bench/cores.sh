# Sourced by the benchmarks that pin runs to cores: allowed holds the cores
# the script may run on (its taskset affinity, ranges spread out), and
# cores N prints the first N of them as a taskset list.
allowed=()
IFS=, read -ra ranges <<<"$(taskset -pc $$ | sed 's/.*: //')"
for range in "${ranges[@]}"; do
  low=${range%-*}
  high=${range#*-}
  for ((c = low; c <= high; c++)); do allowed+=("$c"); done
done
cores() {
  local list=("${allowed[@]:0:$1}")
  (IFS=,; echo "${list[*]}")
}
