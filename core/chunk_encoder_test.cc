#include "chunk_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "chunk_decoder.h"
#include "chunk_test_util.h"
#include "kipper.h"

namespace {

std::string streamOf(const CHUNK_ENCODER& encoder) {
  return std::string(reinterpret_cast<const char*>(encoder.stream()), encoder.streamLength());
}

TEST(ChunkEncoder, StreamIsZlibsOneCallStreamWhateverThePieces) {
  CHUNK_ENCODER encoder;  // one for every chunk, as a writer keeps it
  for (const ChunkTestPlain& c : chunkTestPlains()) {
    const std::string expected = zlibCompress(c.plain);
    for (size_t piece : {size_t{1}, size_t{1000}, size_t{262144}, c.plain.size() + 1}) {
      if (piece == 1 && c.plain.size() > 100000) continue;
      ASSERT_EQ(encoder.start(), KIPPER::kSuccess);
      const auto* bytes = reinterpret_cast<const unsigned char*>(c.plain.data());
      for (size_t at = 0; at < c.plain.size(); at += piece) {
        ASSERT_EQ(encoder.add(bytes + at, std::min(piece, c.plain.size() - at)), KIPPER::kSuccess);
      }
      ASSERT_EQ(encoder.finish(), KIPPER::kSuccess);
      EXPECT_EQ(encoder.plainLength(), c.plain.size()) << c.what;
      EXPECT_TRUE(streamOf(encoder) == expected) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(ChunkEncoder, BodyIsTheBlobOfTheStreamAndDecodesBack) {
  const std::string plain = chunkTestText(500000, 9);
  XAES cipher(kChunkTestKey);
  CHUNK_ENCODER encoder;
  ASSERT_EQ(encoder.encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()),
            KIPPER::kSuccess);
  unsigned char* body = nullptr;
  int length = 0;
  ASSERT_TRUE(encoder.encrypt(&cipher, &body, &length));
  const std::string blob(reinterpret_cast<char*>(body), static_cast<size_t>(length));
  free(body);
  EXPECT_EQ(blob.size(), encoder.streamLength() + 16);
  EXPECT_TRUE(decryptBlob(&cipher, blob) == streamOf(encoder));
  CHUNK_DECODER decoder;
  KeepingSink sink;
  EXPECT_EQ(decoder.decode(&cipher, reinterpret_cast<const unsigned char*>(blob.data()),
                           blob.size(), plain.size(), &sink),
            CHUNK_DECODER::kDone);
  EXPECT_TRUE(sink.kept == plain);
}

TEST(ChunkEncoder, Refusals) {
  XAES cipher(kChunkTestKey);
  CHUNK_ENCODER encoder;
  unsigned char* body = nullptr;
  int length = 0;
  // Nothing to encrypt before a stream is finished.
  ASSERT_EQ(encoder.start(), KIPPER::kSuccess);
  EXPECT_FALSE(encoder.encrypt(&cipher, &body, &length));
  EXPECT_EQ(cipher.getLastCaveat(), "encrypt, no finished stream");

  // A chunk's plain size is an int in its header; the bytes are not read.
  const unsigned char byte = 'x';
  ASSERT_EQ(encoder.add(&byte, 1), KIPPER::kSuccess);
  EXPECT_EQ(encoder.add(&byte, static_cast<size_t>(INT_MAX)), KIPPER::kBadLength);
  EXPECT_EQ(encoder.finish(), KIPPER::kBadLength);  // sticky until the next start
  ASSERT_EQ(encoder.start(), KIPPER::kSuccess);
  EXPECT_EQ(encoder.finish(), KIPPER::kSuccess);
  EXPECT_EQ(encoder.add(&byte, 1), KIPPER::kCompressFailed);  // the stream has ended

  XAES invalid(std::string(63, '0'));
  ASSERT_EQ(encoder.encode(&byte, 1), KIPPER::kSuccess);
  EXPECT_FALSE(encoder.encrypt(&invalid, &body, &length));
  EXPECT_EQ(invalid.getLastCaveat(), "encrypt, object not valid");
}

// With no memory left, an encoder that reserved for a chunk's size makes the
// stream of chunks up to that size, the one zlib makes of them; a fresh one
// cannot. The exit status says which did not do as it should.
[[noreturn]] void encodeWithoutMemory() {
  const std::string noise = chunkTestNoise(1500000, 4);
  const std::string text = chunkTestText(1500000, 6);
  const std::string expectedNoise = zlibCompress(noise);
  const std::string expectedText = zlibCompress(text);
  CHUNK_ENCODER reserved;
  CHUNK_ENCODER fresh;
  if (!reserved.reserve(noise.size())) std::_Exit(3);
  takeEveryByte();
  for (const std::string* plain : {&noise, &text}) {
    if (reserved.encode(reinterpret_cast<const unsigned char*>(plain->data()), plain->size()) !=
            KIPPER::kSuccess ||
        reserved.streamLength() !=
            (plain == &noise ? expectedNoise : expectedText).size() ||
        memcmp(reserved.stream(), (plain == &noise ? expectedNoise : expectedText).data(),
               reserved.streamLength()) != 0) {
      std::_Exit(4);
    }
  }
  if (fresh.encode(reinterpret_cast<const unsigned char*>(text.data()), text.size()) !=
      KIPPER::kNoMemory) {
    std::_Exit(5);
  }
  std::_Exit(0);
}

TEST(ChunkEncoderMemoryTest, AReservedEncoderNeedsNoMemoryForItsChunks) {
  if (test_address_space::kSanitized) GTEST_SKIP() << test_address_space::kSanitizedReason;
  EXPECT_EXIT(encodeWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
