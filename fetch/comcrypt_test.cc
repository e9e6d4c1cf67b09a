// The payload container's interface. Its layout is checked against an
// independent implementation by tests/test_fetch_container.py.
#include "comcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "chunk_header.h"
#include "chunk_test_util.h"
#include "growing_block.h"
#include "rosetta.h"
#include "xtime.h"

namespace {

const std::string kKey = "6b3f0e9a2c8d4f1b7e5a9c3d0f2b4e6a8c1d3f5b7a9e0c2d4f6b8a1c3e5d7f90";

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct Result {
  std::string text;
  std::string inputMd5 = "unset";
  long long length = -2;
  std::string bytes;
  std::string outputMd5 = "unset";
};

Result run(COMCRYPT* box, bool pack, const std::string& data) {
  Result r;
  unsigned char* out = nullptr;
  const long long n = static_cast<long long>(data.size());
  r.text = pack ? box->pack(n, bytesOf(data), &r.inputMd5, &r.length, &out, &r.outputMd5)
                : box->unpack(n, bytesOf(data), &r.inputMd5, &r.length, &out, &r.outputMd5);
  if (out != nullptr) r.bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(r.length));
  free(out);
  return r;
}

TEST(Comcrypt, ChunkSizeLimits) {
  COMCRYPT box(kKey);
  EXPECT_EQ(box.getChunkSize(), COMCRYPT::chunk_size_default);
  EXPECT_FALSE(box.setChunkSize(19));
  EXPECT_FALSE(box.setChunkSize(500000001));
  EXPECT_EQ(box.getChunkSize(), 10000000);
  EXPECT_TRUE(box.setChunkSize(20));
  EXPECT_TRUE(box.setChunkSize(500000000));
}

TEST(Comcrypt, RefusalsTouchNoOutput) {
  COMCRYPT bad(kKey.substr(1));
  EXPECT_FALSE(bad.isValid());
  EXPECT_EQ(bad.getLastError(), "XAES creation failure: hex_key not 64 chars");
  COMCRYPT box(kKey);
  const std::string data = "abc";
  std::string in = "in", out = "out";
  long long length = 7;
  unsigned char* buffer = nullptr;
  for (bool pack : {false, true}) {
    auto call = [&](COMCRYPT* b, long long n, const unsigned char* d, std::string* md5) {
      return pack ? b->pack(n, d, md5, &length, &buffer, &out)
                  : b->unpack(n, d, md5, &length, &buffer, &out);
    };
    EXPECT_EQ(call(&bad, 3, bytesOf(data), &in), "COMCRYPT object invalid");
    EXPECT_EQ(call(&box, -1, bytesOf(data), &in), "Invalid/NULL pointer arguments");
    EXPECT_EQ(call(&box, 3, nullptr, &in), "Invalid/NULL pointer arguments");
    EXPECT_EQ(call(&box, 3, bytesOf(data), nullptr), "Invalid/NULL pointer arguments");
    EXPECT_EQ(in + out + std::to_string(length), "inout7");
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST(ComcryptThreaded, ChunkingLeavesTheChunkSize) {
  COMCRYPT box(kKey);
  ASSERT_TRUE(box.setChunkSize(20));
  const std::string plain(50, 'x');
  const Result packed = run(&box, true, plain);
  ASSERT_EQ(packed.text, "");
  EXPECT_EQ(box.getChunkSize(), 20);
  // Three headers with 20, 20 and 10 plain bytes, then the terminal one.
  std::string raws;
  for (size_t at = packed.bytes.find("chunk_size_raw="); at != std::string::npos;
       at = packed.bytes.find("chunk_size_raw=", at + 1)) {
    raws += packed.bytes.substr(at + 15, 2) + " ";
  }
  EXPECT_EQ(raws, "20 20 10 ");
  const Result opened = run(&box, false, packed.bytes);
  EXPECT_EQ(opened.text, "");
  EXPECT_EQ(opened.bytes, plain);
  EXPECT_EQ(opened.inputMd5, packed.outputMd5);
  EXPECT_EQ(opened.outputMd5, packed.inputMd5);
}

TEST(Comcrypt, NoBytesMakeOneBlobWithoutDigests) {
  COMCRYPT box(kKey);
  const Result packed = run(&box, true, "");
  EXPECT_EQ(packed.text, "");
  EXPECT_EQ(packed.inputMd5, "");
  EXPECT_EQ(packed.length, 16 + 8);  // the zlib stream of no bytes is 8 bytes
  const Result opened = run(&box, false, packed.bytes);
  EXPECT_EQ(opened.text, "");
  EXPECT_EQ(opened.length, 0);
  EXPECT_EQ(opened.outputMd5, "");
}

TEST(Comcrypt, BlobsThatFailToOpen) {
  COMCRYPT box(kKey);
  EXPECT_EQ(run(&box, false, "").text, "aes decrypt failure");
  EXPECT_EQ(run(&box, false, std::string(15, 'a')).text, "aes decrypt failure");
  const Result garbage = run(&box, false, std::string(40, 'a'));
  EXPECT_EQ(garbage.text, "error uncompressing, code=6");
  EXPECT_EQ(garbage.length, -1);
  EXPECT_EQ(garbage.outputMd5, "");
  EXPECT_EQ(garbage.inputMd5, "unset");
}

TEST(Comcrypt, HeaderLikeStartOfAnInvalidTreeWithoutExceptions) {
  // With the tree's exceptions off a rejected text leaves an invalid tree
  // instead of throwing: the X1 line, and the data are read as one blob.
  COMCRYPT box(kKey);
  const std::string text = "[12&a" + std::string(1, '\0') + "rest of a blob";
  ROSETTA::useExceptions(false);
  testing::internal::CaptureStdout();
  const Result opened = run(&box, false, text);
  const std::string printed = testing::internal::GetCapturedStdout();
  ROSETTA::useExceptions(true);
  EXPECT_EQ(printed,
            "\nPossible (X1) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n");
  EXPECT_EQ(opened.text, "error uncompressing, code=6");
}

TEST(ComcryptThreaded, OneLentBufferServesUnpackAfterUnpack) {
  // Every form, larger and smaller than the one before, failures between:
  // the lent buffer gives what the handed-out block gives, nothing of an
  // earlier call included.
  COMCRYPT packer(kKey);
  ASSERT_TRUE(packer.setChunkSize(1000));
  std::string text;
  for (int i = 0; text.size() < 6000; ++i) text += "line " + std::to_string(i * 7919) + "\n";
  const std::string chunked = run(&packer, true, text).bytes;
  const std::string shorter = run(&packer, true, text.substr(0, 2500)).bytes;
  ASSERT_TRUE(packer.setChunkSize(500000000));
  const std::string blob = run(&packer, true, text.substr(0, 300)).bytes;
  std::string damaged = chunked;
  damaged[damaged.size() / 2] ^= 0x20;
  const std::string series[] = {chunked, blob, damaged, shorter, "", chunked, std::string(40, 'a'),
                                blob};
  COMCRYPT box(kKey);
  GrowingBlock lent;
  for (const std::string& data : series) {
    const Result handed = run(&box, false, data);
    std::string inputMd5 = "unset", outputMd5 = "unset";
    const std::string text = box.unpack(static_cast<long long>(data.size()), bytesOf(data),
                                        &inputMd5, &lent, &outputMd5, UINT64_MAX);
    EXPECT_EQ(text, handed.text);
    EXPECT_EQ(inputMd5, handed.inputMd5);
    EXPECT_EQ(outputMd5, handed.outputMd5);
    if (handed.text.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent.data()), lent.used()),
                handed.bytes);
    }
  }
}

// A chunked container whose chunks hold the zlib streams given, each
// header saying the raw size beside it, under a first header saying total.
std::string chunkedOf(const std::vector<std::pair<std::string, int>>& chunks, long long total) {
  XAES cipher(kKey);
  std::string data;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const std::string body = blobOf(&cipher, chunks[i].first);
    data += CHUNK_HEADER::chunkTree(static_cast<int>(i), chunks[i].second,
                                    static_cast<int>(body.size()), static_cast<int>(chunks.size()),
                                    total)
                .serializeOut();
    data += '\0';
    data += body;
  }
  return data + CHUNK_HEADER::terminalTree(XTIME()).serializeOut() + '\0';
}

TEST(ComcryptThreaded, NoChunkInflatesPastItsOwnRawSize) {
  // A chunk of a million bytes saying it holds ten: its inflation stops
  // there and the container is a size other than announced. A chunk giving
  // fewer bytes than it says is read, as the layout allows.
  COMCRYPT box(kKey);
  const std::string million = zlibCompress(std::string(1000000, 'z'));
  const std::string ten = zlibCompress("0123456789");
  const Result bomb = run(&box, false, chunkedOf({{ten, 10}, {million, 10}, {ten, 10}}, 30));
  EXPECT_EQ(bomb.text, "warning : original size mis-match");
  EXPECT_EQ(bomb.bytes, "0123456789" + std::string(10, 'z'));
  const Result fewer = run(&box, false, chunkedOf({{ten, 10}, {ten, 20}}, 20));
  EXPECT_EQ(fewer.text, "");
  EXPECT_EQ(fewer.bytes, "01234567890123456789");
}

TEST(ComcryptThreaded, TheCallersLimitStopsDecodingAtTheFirstByteBeyond) {
  COMCRYPT packer(kKey);
  ASSERT_TRUE(packer.setChunkSize(20));
  const std::string fifty(50, 'x');
  const std::string chunked = run(&packer, true, fifty).bytes;
  const std::string blob = run(&packer, true, std::string(20, 'y')).bytes;
  const std::string million = zlibCompress(std::string(1000000, 'z'));
  const std::string tenChunks =
      chunkedOf(std::vector<std::pair<std::string, int>>(10, {million, 1000000}), -1);
  struct Case {
    const char* what;
    std::string data;
    uint64_t limit;
    std::string text;
    size_t held;
  } cases[] = {
      {"chunks within the limit", chunked, 50, "", 50},
      {"chunks past it", chunked, 30, "warning : original size mis-match", 31},
      {"past it at the first chunk", chunked, 0, "warning : original size mis-match", 1},
      {"a blob within the limit", blob, 20, "", 20},
      {"a blob past it", blob, 19, "", 20},
      {"a blob past it by far", blob, 3, "", 4},
      // Ten chunks of a million bytes each, true to their headers, with no
      // total: the caller's own check refuses the size.
      {"chunks without a total", tenChunks, 1500000, "", 1500001},
  };
  COMCRYPT box(kKey);
  GrowingBlock lent;
  for (const Case& c : cases) {
    std::string inputMd5, outputMd5;
    EXPECT_EQ(box.unpack(static_cast<long long>(c.data.size()), bytesOf(c.data), &inputMd5, &lent,
                         &outputMd5, c.limit),
              c.text)
        << c.what;
    EXPECT_EQ(lent.used(), c.held) << c.what;
  }
}

// The packer's output of n bytes of noise (which deflate cannot shrink) in
// chunks of the size given.
size_t packedNoise(size_t n, int chunkSize) {
  COMCRYPT box(kKey);
  EXPECT_TRUE(box.setChunkSize(chunkSize));
  const Result packed = run(&box, true, chunkTestNoise(n, static_cast<unsigned>(n)));
  EXPECT_EQ(packed.text, "") << n;
  return packed.bytes.size();
}

TEST(Comcrypt, NoContainerOfNoiseIsLongerThanTheLongestPacked) {
  // Whatever chunk size the writer chose: the smallest it takes, a small
  // one and the default, around the chunk boundaries and between them.
  for (const int chunkSize :
       {COMCRYPT::kSmallestChunk, 1000, COMCRYPT::chunk_size_default}) {
    const size_t size = static_cast<size_t>(chunkSize);
    for (const size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size / 3,
                           size - 1, size, size + 1, 2 * size + 17}) {
      const uint64_t longest = COMCRYPT::longestPacked(n);
      EXPECT_LE(packedNoise(n, chunkSize), longest) << chunkSize << " " << n;
      // Each chunk of the smallest size within the headers' room.
      const uint64_t chunks = n == 0 ? 1 : (n + 19) / 20;
      EXPECT_LE(longest, n + n / 1000 + (chunks + 1) * 1100) << n;
    }
  }
}

TEST(Comcrypt, TheLongestBodyHoldsTheStreamOfNoise) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{20}, size_t{65536}, size_t{1000001}}) {
    COMCRYPT box(kKey);
    const std::string noise = chunkTestNoise(n, static_cast<unsigned>(n) + 1);
    unsigned char* body = nullptr;
    int length = 0;
    ASSERT_EQ(box.packChunk(static_cast<int>(n), bytesOf(noise), &length, &body), "") << n;
    free(body);
    EXPECT_LE(static_cast<uint64_t>(length), COMCRYPT::longestBody(n)) << n;
    EXPECT_GE(COMCRYPT::longestBody(n), n + XAES::kBlockSize) << n;
  }
}

TEST(Comcrypt, TheLongestPackedIsNeverLessThanItsPlainBytes) {
  EXPECT_LT(COMCRYPT::longestPacked(10), 2100u);
  EXPECT_LT(COMCRYPT::longestPacked(0), COMCRYPT::longestPacked(1));
  const uint64_t most = UINT64_MAX;
  for (const uint64_t n : {uint64_t{1} << 40, uint64_t{INT64_MAX}, most / 2, most - 1, most}) {
    EXPECT_GE(COMCRYPT::longestPacked(n), n) << n;
  }
  EXPECT_EQ(COMCRYPT::longestPacked(most), most);
}

TEST(Comcrypt, DebugSegment) {
  testing::internal::CaptureStdout();
  const unsigned char bytes[] = {0, 65, 255};
  COMCRYPT::outputDebugSegment(3, bytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nDBG:  0 65 255\n");
}

}  // namespace
