// Throughput of XMD5 over chunk sizes from one block to the 10000000 bytes
// that kez_md5 reads at a time, plus an unaligned case.
#include <benchmark/benchmark.h>

#include <vector>

#include "xmd5.h"

namespace {

void BM_AddChunk(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const int offset = static_cast<int>(state.range(1));
  std::vector<unsigned char> bytes(chunk + offset);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 17);
  XMD5 digest;
  for (auto _ : state) {
    digest.addChunk(bytes.data() + offset, chunk);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(digest.getResultHex());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_AddChunk)
    ->ArgNames({"chunk", "offset"})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Args({10000000, 0});

void BM_CalcHexShort(benchmark::State& state) {
  const char text[] = "The quick brown fox jumps over the lazy dog";
  for (auto _ : state) benchmark::DoNotOptimize(XMD5::calcHex(text));
}
BENCHMARK(BM_CalcHexShort);

}  // namespace

BENCHMARK_MAIN();
