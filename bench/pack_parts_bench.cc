// The work that packing and unpacking a dataset cannot avoid, each part
// timed alone on the same data: zlib's deflate at the default level and its
// inflate of every chunk (and libdeflate's, beside them), AES-256 encryption and decryption of every chunk
// (XAES, a fresh cipher per chunk as the packer makes), and MD5 of the plain
// and the packed stream. Beside them the packer's own file-to-file runs, so
// that bench/pack_vs_tools.sh can tell how much the packer adds. (The file
// reading and writing that any tool doing the job has is timed by the script,
// in the same conditions as the program's runs.)
//
// KEZ_BENCH_PLAIN names a plain file and KEZ_BENCH_PACKED its packed form,
// packed with KEZ_BENCH_KEY (default: the key of tests/data/sample.key) and
// chunks of 10,000,000 bytes as kez_unpack -e packs; without them a 64 MB
// dataset-like text is made and packed in a temporary folder.
// KEZ_BENCH_REPS sets the repetitions (default 3); the "min" rows are the
// figures to use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <libdeflate.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "kezpack.h"
#include "rosetta.h"
#include "xaes.h"
#include "xmd5.h"

namespace {

constexpr size_t kChunk = 10000000;

struct Data {
  std::string key;
  SECRET_TEXT secret;  // the key, as the packer takes it
  std::string plainPath;
  std::string packedPath;
  std::string workDir;  // made here when no files were given
  std::string plain;
  std::string packed;
  std::vector<std::string> bodies;      // XAES blobs, as in the packed file
  std::vector<std::string> streams;     // their zlib streams
  std::vector<size_t> rawSizes;         // plain bytes per chunk
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string syntheticText(size_t n) {
  std::string text;
  unsigned state = 7;
  while (text.size() < n) {
    state = state * 1103515245u + 12345u;
    text += "[25&i#eid=" + std::to_string(1000000 + state % 9000000);
    for (int field = 20; field < 44; ++field) {
      state = state * 1103515245u + 12345u;
      text += "&s#f_" + std::to_string(field) + "_0_0=";
      text += state % 10 < 7 ? std::to_string(state >> 28) : std::to_string(state % 100000 / 1000.0);
    }
    text += "]\n";
  }
  text.resize(n);
  return text;
}

std::string decrypt(const std::string& key, const std::string& blob) {
  XAES cipher(key);
  unsigned char* out = nullptr;
  int length = 0;
  if (!cipher.decrypt(&out, &length, reinterpret_cast<const unsigned char*>(blob.data()),
                      static_cast<int>(blob.size()))) {
    fprintf(stderr, "a body does not decrypt\n");
    exit(1);
  }
  std::string plain(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  free(out);
  return plain;
}

// Cuts the packed file into its bodies, reading the headers with the tree.
void splitPacked(Data* data) {
  const std::string& file = data->packed;
  size_t nul = file.find('\0');
  if (file.empty() || file[0] != '[' || nul == std::string::npos || nul > 1024) {
    data->bodies.push_back(file);
    return;
  }
  size_t position = 0;
  int count = 0;
  for (int part = 0;; ++part) {
    nul = file.find('\0', position);
    ROSETTA header(file.substr(position, nul - position));
    if (part == 0) count = header.getInt("chunk_count");
    if (part == count) break;
    const size_t length = static_cast<size_t>(header.getInt("chunk_size_pack"));
    data->bodies.push_back(file.substr(nul + 1, length));
    position = nul + 1 + length;
  }
}

Data& data() {
  static Data* loaded = nullptr;
  if (loaded != nullptr) return *loaded;
  loaded = new Data;
  Data& d = *loaded;
  const char* key = getenv("KEZ_BENCH_KEY");
  d.key = key != nullptr ? key : "6b3f0e9a2c8d4f1b7e5a9c3d0f2b4e6a8c1d3f5b7a9e0c2d4f6b8a1c3e5d7f90";
  d.secret.assign(d.key);
  const char* plain = getenv("KEZ_BENCH_PLAIN");
  const char* packed = getenv("KEZ_BENCH_PACKED");
  if (plain != nullptr && packed != nullptr) {
    d.plainPath = plain;
    d.packedPath = packed;
  } else {
    char pattern[] = "/tmp/kez_pack_parts.XXXXXX";
    if (mkdtemp(pattern) == nullptr) exit(1);
    d.workDir = pattern;
    d.plainPath = d.workDir + "/plain";
    d.packedPath = d.workDir + "/plain_bpd";
    std::ofstream(d.plainPath, std::ios::binary) << syntheticText(64000000);
    long long a, b;
    std::string c, e;
    if (!KEZPACK::Packer(kChunk).pack(d.plainPath, d.packedPath, d.secret, &a, &c, &b, &e).empty()) {
      exit(1);
    }
  }
  d.plain = slurp(d.plainPath);
  d.packed = slurp(d.packedPath);
  splitPacked(&d);
  for (const std::string& body : d.bodies) d.streams.push_back(decrypt(d.key, body));
  for (size_t at = 0; at < d.plain.size() || at == 0; at += kChunk) {
    d.rawSizes.push_back(std::min(kChunk, d.plain.size() - at));
    if (d.plain.empty()) break;
  }
  if (d.rawSizes.size() != d.bodies.size()) {
    fprintf(stderr, "the packed file does not have chunks of %zu bytes\n", kChunk);
    exit(1);
  }
  return d;
}

void md5Of(const std::string& bytes) {
  XMD5 digest;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    digest.addChunk(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                    static_cast<int>(std::min(kChunk, bytes.size() - at)));
  }
  benchmark::DoNotOptimize(digest.getResultHex());
}

void BM_Md5Plain(benchmark::State& state) {
  for (auto _ : state) md5Of(data().plain);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().plain.size()));
}

void BM_Md5Packed(benchmark::State& state) {
  for (auto _ : state) md5Of(data().packed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().packed.size()));
}

void BM_Inflate(benchmark::State& state) {
  const Data& d = data();
  std::vector<unsigned char> out(kChunk + 1);
  for (auto _ : state) {
    for (size_t i = 0; i < d.streams.size(); ++i) {
      uLongf length = out.size();
      if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(d.streams[i].data()),
                     d.streams[i].size()) != Z_OK ||
          length != d.rawSizes[i]) {
        state.SkipWithError("inflate failed");
        return;
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

// The same streams through libdeflate's whole-buffer inflate, which the
// threaded unpacking uses for sound bodies.
void BM_InflateLibdeflate(benchmark::State& state) {
  const Data& d = data();
  std::vector<unsigned char> out(kChunk + 1);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (size_t i = 0; i < d.streams.size(); ++i) {
      size_t length = 0;
      if (libdeflate_zlib_decompress(inflater, d.streams[i].data(), d.streams[i].size(),
                                     out.data(), out.size(), &length) != LIBDEFLATE_SUCCESS ||
          length != d.rawSizes[i]) {
        state.SkipWithError("inflate failed");
        break;
      }
      benchmark::ClobberMemory();
    }
  }
  libdeflate_free_decompressor(inflater);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

// libdeflate's deflate at zlib's default level: its streams differ from
// zlib's, so packing cannot use it (a packed file must be what zlib makes).
void BM_DeflateLibdeflate(benchmark::State& state) {
  const Data& d = data();
  libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
  std::vector<unsigned char> out(libdeflate_zlib_compress_bound(deflater, kChunk));
  for (auto _ : state) {
    for (size_t at = 0; at < d.plain.size(); at += kChunk) {
      benchmark::DoNotOptimize(libdeflate_zlib_compress(deflater, d.plain.data() + at,
                                                        std::min(kChunk, d.plain.size() - at),
                                                        out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  }
  libdeflate_free_compressor(deflater);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

void BM_Deflate(benchmark::State& state) {
  const Data& d = data();
  std::vector<unsigned char> out(compressBound(kChunk));
  for (auto _ : state) {
    for (size_t at = 0; at < d.plain.size(); at += kChunk) {
      uLongf length = out.size();
      compress2(out.data(), &length, reinterpret_cast<const Bytef*>(d.plain.data()) + at,
                std::min(kChunk, d.plain.size() - at), Z_DEFAULT_COMPRESSION);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

void BM_Decrypt(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& body : d.bodies) {
      XAES cipher(d.key);
      unsigned char* out = nullptr;
      int length = 0;
      cipher.decrypt(&out, &length, reinterpret_cast<const unsigned char*>(body.data()),
                     static_cast<int>(body.size()));
      free(out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.packed.size()));
}

void BM_Encrypt(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& stream : d.streams) {
      XAES cipher(d.key);
      unsigned char* out = nullptr;
      int length = 0;
      cipher.encrypt(&out, &length, reinterpret_cast<const unsigned char*>(stream.data()),
                     static_cast<int>(stream.size()));
      free(out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.packed.size()));
}

void BM_PackerUnpack(benchmark::State& state) {
  const Data& d = data();
  const std::string out = d.packedPath + "_bench_kez";
  for (auto _ : state) {
    long long a, b;
    std::string c, e;
    std::string result = KEZPACK::Packer().unpack(d.packedPath, out, d.secret, &a, &c, &b, &e);
    state.PauseTiming();
    unlink(out.c_str());
    state.ResumeTiming();
    if (!result.empty()) state.SkipWithError(result.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

void BM_PackerPack(benchmark::State& state) {
  const Data& d = data();
  const std::string out = d.plainPath + "_bench_bpd";
  for (auto _ : state) {
    long long a, b;
    std::string c, e;
    std::string result = KEZPACK::Packer(kChunk).pack(d.plainPath, out, d.secret, &a, &c, &b, &e);
    state.PauseTiming();
    unlink(out.c_str());
    state.ResumeTiming();
    if (!result.empty()) state.SkipWithError(result.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

double minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void registerAll() {
  const char* reps = getenv("KEZ_BENCH_REPS");
  const int repetitions = reps != nullptr ? std::max(1, atoi(reps)) : 3;
  const struct {
    const char* name;
    void (*function)(benchmark::State&);
  } all[] = {{"Md5Plain", BM_Md5Plain},         {"Md5Packed", BM_Md5Packed},
             {"Inflate", BM_Inflate},           {"InflateLibdeflate", BM_InflateLibdeflate},
             {"Decrypt", BM_Decrypt},
             {"PackerUnpack", BM_PackerUnpack}, {"Deflate", BM_Deflate},
             {"DeflateLibdeflate", BM_DeflateLibdeflate},
             {"Encrypt", BM_Encrypt},           {"PackerPack", BM_PackerPack}};
  for (const auto& one : all) {
    benchmark::RegisterBenchmark(one.name, one.function)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", minimum)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  data();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!data().workDir.empty()) {
    unlink(data().plainPath.c_str());
    unlink(data().packedPath.c_str());
    rmdir(data().workDir.c_str());
  }
  return 0;
}
