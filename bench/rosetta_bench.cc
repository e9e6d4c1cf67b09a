// Lookup by name and building, for trees the size of a wide participant
// record (one member per column, thousands of them). Names look like the
// converter's column names ("f" and a number), so keys share long prefixes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rosebase.h"

namespace {

// Names that ascend byte-wise in the order made.
std::vector<std::string> ascendingNames(int n) {
  std::vector<std::string> names;
  names.reserve(n);
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "f%06d_0_0", i);
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> shuffled(std::vector<std::string> names) {
  std::mt19937 random(12345);
  std::shuffle(names.begin(), names.end(), random);
  return names;
}

// Appending in ascending order keeps the tree sorted: each set is one
// bisection (a miss) and one append.
void BM_BuildSortedByAppending(benchmark::State& state) {
  const auto names = ascendingNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ROSETTA tree;
    for (size_t i = 0; i < names.size(); ++i) tree.setInt(names[i], static_cast<int>(i));
    benchmark::DoNotOptimize(tree.isSorted());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildSortedByAppending)->Arg(5000);

// Members arriving out of order: linear misses while unsorted, then sort.
void BM_BuildShuffledThenSort(benchmark::State& state) {
  const auto names = shuffled(ascendingNames(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    ROSETTA tree;
    for (size_t i = 0; i < names.size(); ++i) tree.setInt(names[i], static_cast<int>(i));
    tree.sort();
    benchmark::DoNotOptimize(tree.isSorted());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildShuffledThenSort)->Arg(5000);

// Lookups of every member in random order; range(1) selects a sorted (1) or
// unsorted (0) tree of the same members.
void BM_FindByName(benchmark::State& state) {
  const auto names = ascendingNames(static_cast<int>(state.range(0)));
  const auto keys = shuffled(names);
  // Built from the shuffled names, the tree is not sorted.
  const auto& order = state.range(1) == 1 ? names : keys;
  ROSETTA tree;
  for (size_t i = 0; i < order.size(); ++i) tree.setInt(order[i], static_cast<int>(i));
  if (tree.isSorted() != (state.range(1) == 1)) state.SkipWithError("unexpected sorted state");
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.find(keys[next], false));
    if (++next == keys.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByName)->ArgNames({"members", "sorted"})->Args({5000, 1})->Args({5000, 0});

// The typed getter the converter calls per column: lookup plus conversion.
void BM_GetIntSorted(benchmark::State& state) {
  const auto names = ascendingNames(static_cast<int>(state.range(0)));
  const auto keys = shuffled(names);
  ROSETTA tree;
  for (size_t i = 0; i < names.size(); ++i) tree.setInt(names[i], static_cast<int>(i));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.getInt(keys[next]));
    if (++next == keys.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetIntSorted)->Arg(5000);

// A case-insensitive tree folds the key during the comparison.
void BM_FindCaseInsensitive(benchmark::State& state) {
  auto names = ascendingNames(static_cast<int>(state.range(0)));
  ROSETTA tree;
  tree.caseSensitive(false);
  for (size_t i = 0; i < names.size(); ++i) tree.setInt(names[i], static_cast<int>(i));
  auto keys = shuffled(names);
  for (auto& key : keys) key[0] = 'F';
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.find(keys[next], false));
    if (++next == keys.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCaseInsensitive)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
