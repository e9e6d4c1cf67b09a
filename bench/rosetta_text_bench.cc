// Reading and writing a wide dataset record in the tree text form: 5,000
// members c0 .. c4999 in column order (so not in name order), mostly
// integers, reals, short texts and dates, as a wide extraction holds them.
// The figure that matters is bytes per second of the record line.
#include <benchmark/benchmark.h>

#include <string>

#include "rosetta.h"

namespace {

std::string recordLine(int members) {
  ROSETTA record;
  const char* words[] = {"A", "left", "Never smoked", "n/a", "2 or more", "Yes"};
  for (int i = 0; i < members; ++i) {
    const std::string name = "c" + std::to_string(i);
    switch (i % 10) {
      case 0: case 1: case 2: case 3:
        record.setInt(name, (i * 7919) % 100000 - 500);
        break;
      case 4: case 5: case 6:
        record.setReal(name, ((i * 104729) % 1000000) / 1000.0);
        break;
      case 7: case 8:
        record.setString(name, words[i % 6]);
        break;
      default:
        record.setDate(name, XDATE(1940 + i % 60, 1 + i % 12, 1 + i % 28));
    }
  }
  return record.serializeOut();
}

// serializeIn into a new tree; the tree is destroyed outside the timing.
void BM_ReadRecord(benchmark::State& state) {
  const std::string line = recordLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto* record = new ROSETTA();
    bool ok = record->serializeIn(line, true);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    delete record;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ReadRecord)->Arg(5000);

// The converter's cycle: read a record, then destroy it.
void BM_ReadAndDeleteRecord(benchmark::State& state) {
  const std::string line = recordLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ROSETTA record;
    bool ok = record.serializeIn(line, true);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(line.size()));
}
// A short line too, where pausing the timing would cost more than the read.
BENCHMARK(BM_ReadAndDeleteRecord)->Arg(5000)->Arg(50);

void BM_WriteRecord(benchmark::State& state) {
  ROSETTA record(recordLine(static_cast<int>(state.range(0))));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = record.serializeOut();
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteRecord)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
