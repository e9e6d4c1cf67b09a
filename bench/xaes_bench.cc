// Throughput of XAES blobs at the sizes the suite meets: a payload key
// (32 bytes), a 64 KiB piece and the 10 MB chunks of packed files, with and
// without a stolen partial last block. Decryption is what unpacking waits on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "xaes.h"

namespace {

const char kKey[] = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

std::vector<unsigned char> plainBytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 17);
  return bytes;
}

void BM_Encrypt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<unsigned char> plain = plainBytes(static_cast<size_t>(n));
  XAES aes(kKey);
  for (auto _ : state) {
    unsigned char* blob = nullptr;
    int length = 0;
    aes.encrypt(&blob, &length, plain.data(), n);
    benchmark::DoNotOptimize(blob);
    free(blob);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_Decrypt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<unsigned char> plain = plainBytes(static_cast<size_t>(n));
  XAES aes(kKey);
  unsigned char* blob = nullptr;
  int blobLength = 0;
  if (!aes.encrypt(&blob, &blobLength, plain.data(), n)) {
    state.SkipWithError("encrypt failed");
    return;
  }
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int length = 0;
    aes.decrypt(&out, &length, blob, blobLength);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  free(blob);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The packer makes a cipher object per chunk, so construction counts too.
void BM_ConstructAndDecrypt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<unsigned char> plain = plainBytes(static_cast<size_t>(n));
  unsigned char* blob = nullptr;
  int blobLength = 0;
  XAES(kKey).encrypt(&blob, &blobLength, plain.data(), n);
  for (auto _ : state) {
    XAES aes(kKey);
    unsigned char* out = nullptr;
    int length = 0;
    aes.decrypt(&out, &length, blob, blobLength);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  free(blob);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

BENCHMARK(BM_Encrypt)->Arg(32)->Arg(65536)->Arg(10000000)->Arg(10000007);
BENCHMARK(BM_Decrypt)->Arg(32)->Arg(65536)->Arg(10000000)->Arg(10000007);
BENCHMARK(BM_ConstructAndDecrypt)->Arg(32)->Arg(10000000);

}  // namespace

BENCHMARK_MAIN();
