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

// getString of each member of a tree of one type, by position: the text a
// writer asks of every cell. range(0) picks the type: 0 i, 1 l, 2 b, 3 r,
// 4 s, 5 d, 6 t, 7 f.
void BM_GetStringByType(benchmark::State& state) {
  const char kLetters[] = "ilbrsdtf";
  const char letter = kLetters[state.range(0)];
  const int n = 1000;
  ROSETTA tree;
  std::mt19937 random(777);
  for (int i = 0; i < n; ++i) {
    const std::string name = "c" + std::to_string(i);
    const unsigned r = random();
    switch (letter) {
      case 'i': tree.setInt(name, static_cast<int>(r % 200001) - 100000); break;
      case 'l': tree.setLint(name, static_cast<long long>(r) * 1234567); break;
      case 'b': tree.setBool(name, r % 2 == 0); break;
      case 'r': tree.setReal(name, (r % 1000000) / 100.0); break;
      case 's': tree.setString(name, "free text " + std::to_string(r % 1000)); break;
      case 'd': tree.setDate(name, XDATE(1940 + r % 90, 1 + r % 12, 1 + r % 28)); break;
      case 't':
        tree.setTime(name, XTIME(2012, 1 + r % 12, 1 + r % 28, r % 24, r % 60, r % 60));
        break;
      default: tree.setFlag(name);
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      std::string text = tree.pointerRoseBase(i)->getString();
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(std::string(1, letter));
}
BENCHMARK(BM_GetStringByType)->DenseRange(0, 7);

}  // namespace

BENCHMARK_MAIN();
