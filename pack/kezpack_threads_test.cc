// Packing and unpacking on threads against the single-threaded run
// (KEZ_THREADS=1): the same packed bytes under a fixed vector, the same plain
// bytes, outs and progress calls, and the same first failure when chunks are
// bad, at thread counts below and above the chunk count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "chunk_header.h"
#include "chunk_test_util.h"
#include "kezpack_packer.h"
#include "kezpack_threads.h"
#include "kezpack_threads_testing.h"
#include "test_address_space.h"
#include "test_environment.h"
#include "test_temp_dir.h"
#include "thread_count.h"
#include "xaes.h"
#include "xmd5.h"
#include "xtime.h"

namespace {

using KEZPACK::Packer;

typedef std::tuple<int, int, long long> Call;
std::vector<Call> g_calls;
void recordProgress(int index, int count, long long bytes) {
  g_calls.emplace_back(index, count, bytes);
}

// Everything a run gives back.
struct Outcome {
  std::string result;
  std::string output;  // the output file's bytes, "" when there is none
  bool outputExists = false;
  long long inSize = -7, outSize = -7;
  std::string inMd5, outMd5;
  std::vector<Call> calls;
  std::vector<std::string> entries;
  std::string packedFile;  // packing: the file as written, time included
};

bool operator==(const Outcome& a, const Outcome& b) {
  return std::tie(a.result, a.output, a.outputExists, a.inSize, a.outSize, a.inMd5, a.outMd5,
                  a.calls, a.entries) == std::tie(b.result, b.output, b.outputExists, b.inSize,
                                                  b.outSize, b.inMd5, b.outMd5, b.calls,
                                                  b.entries);
}

std::ostream& operator<<(std::ostream& out, const Outcome& run) {
  out << "result \"" << run.result << "\", output of " << run.output.size() << " bytes ("
      << (run.output.empty() ? "" : XMD5::calcHex(reinterpret_cast<const unsigned char*>(
                                                      run.output.data()),
                                                  static_cast<int>(run.output.size())))
      << "), in " << run.inSize << " " << run.inMd5 << ", out " << run.outSize << " "
      << run.outMd5 << ", entries " << run.entries.size() << ", progress calls";
  for (const Call& call : run.calls) {
    out << " (" << std::get<0>(call) << "," << std::get<1>(call) << "," << std::get<2>(call) << ")";
  }
  return out;
}

const char* const kThreadCounts[] = {"2", "3", "8", "64"};

class PackerThreaded : public ::testing::Test {
 protected:
  // The files here are small: their chunks are worked on threads however
  // little work they hold.
  void SetUp() override {
    Packer::setProgressCallback(recordProgress);
    share_ = KEZPACK::workerShare();
    KEZPACK::setWorkerShare({1, 1});
  }
  void TearDown() override {
    KEZPACK::setWorkerShare(share_);
    Packer::setProgressCallback(nullptr);
    unsetenv("KEZ_THREADS");
    XAES::setInitVect(std::string(32, 'z'));  // random vectors again
  }

  Outcome run(bool packing, const std::string& threads, uint64_t chunkSize = 1000) {
    setenv("KEZ_THREADS", threads.c_str(), 1);
    g_calls.clear();
    Outcome done;
    Packer packer(chunkSize);
    const std::string in = scratch_.path("in");
    const std::string out = scratch_.path("out");
    done.result = packing ? packer.pack(in, out, SECRET_TEXT(kChunkTestKey), &done.inSize, &done.inMd5,
                                        &done.outSize, &done.outMd5)
                          : packer.unpack(in, out, SECRET_TEXT(kChunkTestKey), &done.inSize, &done.inMd5,
                                          &done.outSize, &done.outMd5);
    done.outputExists = access(out.c_str(), F_OK) == 0;
    if (done.outputExists) done.output = scratch_.get("out");
    if (packing && done.result.empty()) {
      // The terminal header holds the time of packing, to the second: the
      // outs are checked against the file, and the time is left out of the
      // comparison.
      EXPECT_EQ(done.outSize, static_cast<long long>(done.output.size()));
      EXPECT_EQ(done.outMd5, XMD5::calcHex(reinterpret_cast<const unsigned char*>(
                                               done.output.data()),
                                           static_cast<int>(done.output.size())));
      done.packedFile = done.output;
      const size_t time = done.output.rfind("[1&t#time_packed=");
      if (time != std::string::npos) done.output.replace(time + 17, 19, "YYYY-MM-DDTHH:MM:SS");
      done.outMd5 = "checked";
    }
    done.calls = g_calls;
    done.entries = scratch_.entries();
    unlink(out.c_str());
    return done;
  }

  // Runs at every thread count and expects what the single-threaded run gives.
  Outcome expectSameAtEveryCount(bool packing, const std::string& input, const char* what,
                             uint64_t chunkSize = 1000) {
    scratch_.put("in", input);
    const Outcome single = run(packing, "1", chunkSize);
    for (const char* threads : kThreadCounts) {
      const Outcome threaded = run(packing, threads, chunkSize);
      EXPECT_EQ(threaded, single) << what << ", " << threads << " threads";
      for (size_t i = 0; i < std::min(threaded.calls.size(), single.calls.size()); ++i) {
        if (threaded.calls[i] != single.calls[i]) {
          ADD_FAILURE() << "call " << i << ": " << std::get<0>(threaded.calls[i]) << ","
                        << std::get<1>(threaded.calls[i]) << "," << std::get<2>(threaded.calls[i])
                        << " against " << std::get<0>(single.calls[i]) << ","
                        << std::get<1>(single.calls[i]) << "," << std::get<2>(single.calls[i]);
          break;
        }
      }
      EXPECT_EQ(threaded.entries, single.entries) << what << ", " << threads << " threads";
    }
    return single;
  }

  TestTempDir scratch_{"kezthreads"};
  KEZPACK::WorkerShare share_{};
};

TEST_F(PackerThreaded, PackedBytesUnderAFixedVectorAreTheSingleThreadedOnes) {
  ASSERT_TRUE(XAES::setInitVect("00112233445566778899aabbccddeeff"));
  const struct {
    const char* what;
    std::string plain;
  } cases[] = {
      {"two chunks, fewer than the workers", chunkTestText(1500)},
      {"five chunks", chunkTestText(4321, 2)},
      {"many more chunks than workers", chunkTestText(97 * 1000 + 1, 3)},
      {"noise and text", chunkTestNoise(3000, 4) + chunkTestText(3000, 5)},
      {"a last chunk of one byte", chunkTestText(6001, 6)},
  };
  for (const auto& c : cases) {
    const Outcome packed = expectSameAtEveryCount(true, c.plain, c.what);
    ASSERT_EQ(packed.result, "") << c.what;
    ASSERT_EQ(packed.output[0], '[') << c.what;
    // And what the threads packed unpacks, on threads, to the plain bytes.
    const Outcome unpacked = expectSameAtEveryCount(false, packed.packedFile, c.what);
    EXPECT_EQ(unpacked.result, "") << c.what;
    EXPECT_EQ(unpacked.output, c.plain) << c.what;
  }
}

TEST_F(PackerThreaded, PackingFailuresAreTheSingleThreadedOnes) {
  // A key that no cipher takes fails every chunk alike.
  scratch_.put("in", chunkTestText(5000));
  setenv("KEZ_THREADS", "4", 1);
  Packer packer(1000);
  long long a, b;
  std::string c, d;
  std::string notHex(kChunkTestKey);
  notHex[10] = 'x';
  EXPECT_EQ(packer.pack(scratch_.path("in"), scratch_.path("out"), SECRET_TEXT(notHex), &a, &c, &b, &d),
            "failed to initialize crypto - Fail at XENCODE::hexToBin");
  EXPECT_EQ(scratch_.entries(), std::vector<std::string>{"in"});
}

// Chunk bodies and headers of the layout, made here.
struct Layout {
  static std::string body(const std::string& plain, const char* key = kChunkTestKey) {
    XAES cipher(key);
    return blobOf(&cipher, zlibCompress(plain));
  }
  static std::string header(int part, long long raw, size_t pack, int count, long long total) {
    return CHUNK_HEADER::chunkTree(part, static_cast<int>(raw), static_cast<int>(pack), count,
                                   total)
               .serializeOut() +
           std::string(1, '\0');
  }
};

// The chunks of a file, each of which a case may damage.
struct Chunk {
  explicit Chunk(std::string plainBytes) : plain(std::move(plainBytes)) {}
  std::string plain;
  std::string body;    // the blob, unless set by the case
  long long raw = -1;  // chunk_size_raw, unless set
};

std::string assemble(std::vector<Chunk> chunks) {
  long long total = 0;
  for (Chunk& chunk : chunks) {
    if (chunk.body.empty()) chunk.body = Layout::body(chunk.plain);
    if (chunk.raw < 0) chunk.raw = static_cast<long long>(chunk.plain.size());
    total += static_cast<long long>(chunk.plain.size());
  }
  std::string file;
  const int n = static_cast<int>(chunks.size());
  for (int k = 0; k < n; ++k) {
    file += Layout::header(k, chunks[k].raw, chunks[k].body.size(), n, total) + chunks[k].body;
  }
  return file + CHUNK_HEADER::terminalTree(XTIME()).serializeOut() + std::string(1, '\0');
}

TEST_F(PackerThreaded, UnpackingFailuresAreTheSingleThreadedOnes) {
  std::vector<Chunk> good;
  for (int k = 0; k < 12; ++k) good.push_back(Chunk(chunkTestText(1000 + 7 * k, k + 1)));
  // A chunk larger than a worker holds whole: its body comes in pieces.
  Chunk large(std::string(11 << 20, 'a') + chunkTestText(5000, 40));

  auto with = [&](std::initializer_list<std::pair<int, Chunk>> changes) {
    std::vector<Chunk> chunks = good;
    for (const auto& change : changes) chunks[change.first] = change.second;
    return assemble(chunks);
  };
  auto flipped = [&](int k) {
    // The stream's checksum no longer matches: the same failure, whatever
    // the vector.
    Chunk chunk = good[k];
    std::string stream = zlibCompress(chunk.plain);
    stream.back() ^= 0x10;
    XAES cipher(kChunkTestKey);
    chunk.body = blobOf(&cipher, stream);
    return chunk;
  };
  auto rawOff = [&](int k, long long by) {
    Chunk chunk = good[k];
    chunk.raw = static_cast<long long>(chunk.plain.size()) + by;
    return chunk;
  };
  auto otherKey = [&](int k) {
    Chunk chunk = good[k];
    chunk.body = Layout::body(chunk.plain, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    return chunk;
  };
  Chunk tiny = good[4];
  tiny.body = std::string(16, 'x');  // a blob of a stream of no bytes
  const std::string all = assemble(good);
  const std::string withLarge = with({{5, large}});

  const struct {
    const char* what;
    std::string file;
    const char* result;
  } cases[] = {
      {"all sound", all, ""},
      {"a large chunk among small ones", withLarge, ""},
      {"a damaged chunk in the middle", with({{6, flipped(6)}}),
       "failed to get uncompressed data - uncompression failed"},
      {"several bad chunks: the first is reported",
       with({{3, rawOff(3, 1)}, {7, flipped(7)}, {9, otherKey(9)}}), "raw chunk size mismatch"},
      {"bad chunks in the other order", with({{3, flipped(3)}, {7, rawOff(7, -1)}}),
       "failed to get uncompressed data - uncompression failed"},
      {"the last chunk bad", with({{11, otherKey(11)}}),
       "failed to get uncompressed data - uncompression failed"},
      {"a body of 16 bytes", with({{4, tiny}}),
       "failed to initialize compression - unknown error 2"},
      {"a bad chunk after a large one", with({{5, large}, {8, flipped(8)}}),
       "failed to get uncompressed data - uncompression failed"},
      {"a large chunk bad", with({{2, rawOff(2, 1)}, {5, large}}), "raw chunk size mismatch"},
      {"cut short in a late header", all.substr(0, all.find("[3&i#chunk_part=10") + 10),
       "missing metadata"},
      {"cut short in a body", all.substr(0, all.size() - 1500), "failed to read from file"},
      {"cut short in the large body", withLarge.substr(0, withLarge.size() / 2),
       "failed to read from file"},
      {"a byte after the terminal header", all + "x", "internal error [kezpack:478]"},
      {"a header that lies about its part",
       [&] {
         std::string file = all;
         const std::string part3 = "&i#chunk_part=3&";
         file.replace(file.find(part3), part3.size(), "&i#chunk_part=4&");
         return file;
       }(),
       "unexpected chunk_part"},
  };
  for (const auto& c : cases) {
    const Outcome single = expectSameAtEveryCount(false, c.file, c.what);
    EXPECT_EQ(single.result, c.result) << c.what;
    if (single.result.empty()) {
      EXPECT_EQ(single.calls.size(), 12u) << c.what;
    } else {
      // No output, not even a temporary, is left.
      EXPECT_EQ(single.entries, std::vector<std::string>{"in"}) << c.what;
      EXPECT_FALSE(single.outputExists) << c.what;
    }
  }
}

TEST_F(PackerThreaded, AProgressCallbackThatThrowsEndsTheRunAlike) {
  static int calls;
  calls = 0;
  scratch_.put("in", chunkTestText(20000));
  setenv("KEZ_THREADS", "1", 1);
  Packer packer(1000);
  long long a, b;
  std::string c, d;
  ASSERT_EQ(packer.pack(scratch_.path("in"), scratch_.path("packed"), SECRET_TEXT(kChunkTestKey), &a, &c, &b,
                        &d),
            "");
  for (const char* threads : {"1", "4"}) {
    setenv("KEZ_THREADS", threads, 1);
    for (bool packing : {true, false}) {
      Packer::setProgressCallback([](int, int, long long) {
        if (++calls == 5) throw 5;
      });
      calls = 0;
      const std::string in = scratch_.path(packing ? "in" : "packed");
      const std::string result =
          packing ? packer.pack(in, scratch_.path("out"), SECRET_TEXT(kChunkTestKey), &a, &c, &b, &d)
                  : packer.unpack(in, scratch_.path("out"), SECRET_TEXT(kChunkTestKey), &a, &c, &b, &d);
      EXPECT_EQ(result, "problem in progress callback") << threads << (packing ? " pack" : " unpack");
      EXPECT_EQ(calls, 5) << threads;
      EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"in", "packed"})) << threads;
    }
  }
}

// A threaded unpack that runs out of memory midway (after chunk 5 not a
// byte is left to be had) gives the rest back to the calling thread, which
// goes on as one thread would with the memory the threads gave up: the
// plain bytes, progress and outs of the single-threaded run. In a process
// of its own, limited from its start as under `ulimit -v`.
[[noreturn]] void unpackRunningOutOfMemory(const std::string& in, const std::string& out,
                                           const std::string& expectedMd5, int chunks) {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(4) << 30;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  setenv("KEZ_THREADS", "4", 1);
  static int next;
  static bool inOrder;
  next = 0;
  inOrder = true;
  Packer::setProgressCallback([](int index, int, long long) {
    inOrder = inOrder && index == next++;
    if (index == 5) takeEveryByte();
  });
  Packer packer;
  long long inSize = 0, outSize = 0;
  std::string inMd5, outMd5;
  inMd5.reserve(64);
  outMd5.reserve(64);
  const std::string result =
      packer.unpack(in, out, SECRET_TEXT(kChunkTestKey), &inSize, &inMd5, &outSize, &outMd5);
  unlink(out.c_str());
  if (!result.empty()) std::_Exit(3);
  if (outMd5 != expectedMd5 || !inOrder || next != chunks) std::_Exit(4);
  if (KEZPACK::runsHandedBack() != 1) std::_Exit(5);
  std::_Exit(0);
}

TEST_F(PackerThreaded, ARunOutOfMemoryMidwayIsHandedBackToTheCallingThread) {
  if (test_address_space::kSanitized) GTEST_SKIP() << test_address_space::kSanitizedReason;
  setenv("KEZ_THREADS", "4", 1);
  if (THREAD_COUNT::allowed() < 2) GTEST_SKIP() << "one core allowed: no run on threads to hand back";
  // A process of its own that starts no thread before the limit is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string plain = chunkTestText(40 * 50000, 12);
  scratch_.put("plain", plain);
  setenv("KEZ_THREADS", "1", 1);
  Packer packer(50000);
  long long a, b;
  std::string c, d;
  ASSERT_EQ(packer.pack(scratch_.path("plain"), scratch_.path("in"), SECRET_TEXT(kChunkTestKey),
                        &a, &c, &b, &d),
            "");
  const std::string expected = XMD5::calcHex(reinterpret_cast<const unsigned char*>(plain.data()),
                                             static_cast<int>(plain.size()));
  // Without the C library's per-thread caches of freed blocks in the child:
  // with them, a worker's next cipher may come out of its own cache once
  // every byte is taken, and the run would never run short.
  ScopedEnvironment noThreadCaches("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
  EXPECT_EXIT(unpackRunningOutOfMemory(scratch_.path("in"), scratch_.path("out"), expected, 40),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
