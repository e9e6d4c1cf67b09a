/*
 * Checks inflateChunk against streams made by zlib's compress: exact decoding for known sizes,
 * growth for an unknown size, and the one-byte overrun when a stream is longer than expected. It
 * also checks status 6 for damaged, foreign or oversized input, and that trailing bytes are
 * ignored. Every call goes through run, which checks the output contract and frees the block.
 */
#include "kezpack_inflate.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace {

using KEZPACK::inflateChunk;

std::string deflated(const std::string& plain) {
  uLongf length = compressBound(plain.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &length,
                     reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
            Z_OK);
  out.resize(length);
  return out;
}

struct Inflated {
  int status;
  std::string bytes;
};

Inflated run(const std::string& stream, uint64_t expected) {
  // Sentinel values show whether inflateChunk wrote its outputs; on failure the pointer must still
  // be this one.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  uint64_t length = 12345;
  Inflated result;
  result.status = inflateChunk(reinterpret_cast<const unsigned char*>(stream.data()),
                               stream.size(), expected, &out, &length);
  if (result.status == 1) {
    if (length > 0) result.bytes.assign(reinterpret_cast<char*>(out), length);
    // A success yields a null block exactly when the length is 0.
    EXPECT_EQ(out == nullptr, length == 0);
    free(out);
  } else {
    EXPECT_EQ(out, reinterpret_cast<unsigned char*>(1));  // untouched on failure
  }
  return result;
}

std::string sample(size_t n) {
  std::string text;
  // Numbered lines give text that is not a single repeated byte; it is then cut to exactly n
  // bytes.
  for (size_t i = 0; text.size() < n; ++i) text += "[3&i#eid=" + std::to_string(i) + "&s#x=a]\n";
  text.resize(n);
  return text;
}

TEST(KezpackInflate, KnownSizeDecodesExactly) {
  for (size_t n : {0, 1, 15, 16, 100000, 3000000}) {
    const std::string plain = sample(n);
    Inflated result = run(deflated(plain), n);
    EXPECT_EQ(result.status, 1) << n;
    EXPECT_EQ(result.bytes, plain) << n;
  }
}

TEST(KezpackInflate, UnknownSizeGrowsAsNeeded) {
  // Highly compressible: far more output than the first guess from the input.
  const std::string plain(5000000, 'a');
  // 5,000,000 copies of one byte compress far below 5,000,000 / 4 bytes, so the 16,384-byte first
  // block must double many times.
  Inflated result = run(deflated(plain), UINT64_MAX);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.bytes, plain);
  EXPECT_EQ(run(deflated(""), UINT64_MAX).bytes, "");
}

TEST(KezpackInflate, MoreThanExpectedStopsOneBytePast) {
  const std::string plain = sample(1000);
  // With expected 999 the block holds 1,000 bytes, so all 1,000 decode and the length exceeds
  // expected by one. With expected 0 the one-byte block stops after a single byte.
  Inflated result = run(deflated(plain), 999);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.bytes, plain.substr(0, 1000));
  EXPECT_EQ(run(deflated(plain), 0).bytes.size(), 1u);
  // Fewer than expected: the stream simply ends early.
  EXPECT_EQ(run(deflated(plain), 5000).bytes, plain);
}

TEST(KezpackInflate, DamagedStreamsFailAsUncompressionFailures) {
  const std::string stream = deflated(sample(20000));
  std::string flipped = stream;
  flipped[stream.size() / 2] ^= 0x01;
  std::string badCheck = stream;
  badCheck[stream.size() - 1] ^= 0x01;  // the Adler-32 of the data
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", stream.substr(0, stream.size() - 5)},
      {"header only", stream.substr(0, 2)},
      {"flipped", flipped},
      {"checksum", badCheck},
      {"not zlib", std::string(64, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.bytes, 20000).status, 6) << c.what;
    EXPECT_EQ(run(c.bytes, UINT64_MAX).status, 6) << c.what;
  }
}

TEST(KezpackInflate, BytesAfterTheStreamAreIgnoredAsZlibDoes) {
  const std::string plain = sample(300);
  Inflated result = run(deflated(plain) + "trailing", 300);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.bytes, plain);
}

TEST(KezpackInflate, SizesBeyondAChunkAreRefused) {
  EXPECT_EQ(run(deflated("x"), KEZPACK::kLargestChunk + 1).status, 6);
  unsigned char* out = nullptr;
  uint64_t length = 0;
  // A null input is refused before any allocation, even when n is 0.
  EXPECT_EQ(inflateChunk(nullptr, 0, 0, &out, &length), 6);
}

}  // namespace
