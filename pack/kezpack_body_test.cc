/*
 * Checks BodyDecode, which decodes a chunk body fed to it and reports through a Status how
 * decoding ended. It also checks sealBody and compressFailure, which build bodies and name packing
 * failures. Bodies are made by zlib-compressing kPlain and sealing the result under the test key.
 * Each is then decoded in one feed into a KeepingSink and compared with kPlain. Every failure case
 * pins both the Status kind and the text the user sees.
 */
#include "kezpack_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "chunk_decoder.h"
#include "chunk_encoder.h"
#include "chunk_test_util.h"
#include "kipper.h"
#include "secret_text.h"
#include "status.h"
#include "xaes.h"

namespace {

using KEZPACK::BodyDecode;

const std::string kPlain = chunkTestText(5000, 3);

std::string goodBody() {
  // The plain text is compressed first and then sealed, so decoding must decrypt before it can
  // uncompress.
  XAES cipher(kChunkTestKey);
  return blobOf(&cipher, zlibCompress(kPlain));
}

// A body decoded whole through BodyDecode into sink.
Status decode(const std::string& body, uint64_t expected, CHUNK_SINK* sink,
              const char* password = kChunkTestKey) {
  CHUNK_DECODER decoder;
  const SECRET_TEXT secret(password);
  BodyDecode decode(&decoder, secret);
  // start comes before feed: it takes the whole body's length and the plain size a header would
  // claim, or kUnknownSize.
  decode.start(body.size(), expected);
  decode.feed(reinterpret_cast<const unsigned char*>(body.data()), body.size(), sink);
  uint64_t plainLength = 0;
  // finish reports what went wrong during the feed; the plain length it hands back is not checked
  // here.
  return decode.finish(&plainLength);
}

// Each failure of a body carries the kind that the threaded runs act on
// (only a shortage of memory is handed back) and the text that is printed.
TEST(BodyDecodeTest, EachFailureOfABodyHasItsKindAndItsText) {
  XAES cipher(kChunkTestKey);
  struct Case {
    const char* what;
    std::string body;
    uint64_t expected;
    const char* password;
    size_t sinkRefusesFrom;
    Status::Code code;
    std::string text;
  };
  // Expecting one byte more or one byte less than kPlain.size() gives the same mismatch text,
  // while kUnknownSize lets the sound body through.
  const std::vector<Case> cases = {
      {"a sound body", goodBody(), kPlain.size(), kChunkTestKey, SIZE_MAX, Status::kOk, ""},
      {"a sound body, size unknown", goodBody(), KEZPACK::Chunker::kUnknownSize, kChunkTestKey,
       SIZE_MAX, Status::kOk, ""},
      {"a key the cipher refuses", goodBody(), kPlain.size(), "0123", SIZE_MAX, Status::kOther,
       "failed to initialize crypto - hex_key not 64 chars"},
      {"shorter than a blob", std::string(10, 'x'), kPlain.size(), kChunkTestKey, SIZE_MAX,
       Status::kDamaged, "failed to decrypt data - "},
      {"a blob of no stream", blobOf(&cipher, ""), kPlain.size(), kChunkTestKey, SIZE_MAX,
       Status::kDamaged, "failed to initialize compression - unknown error 2"},
      {"a blob of no zlib stream", blobOf(&cipher, chunkTestNoise(3000, 7)), kPlain.size(),
       kChunkTestKey, SIZE_MAX, Status::kDamaged,
       "failed to get uncompressed data - uncompression failed"},
      {"another size than the header's", goodBody(), kPlain.size() + 1, kChunkTestKey, SIZE_MAX,
       Status::kDamaged, "raw chunk size mismatch"},
      {"more than the header's size", goodBody(), kPlain.size() - 1, kChunkTestKey, SIZE_MAX,
       Status::kDamaged, "raw chunk size mismatch"},
      {"a sink that refuses", goodBody(), kPlain.size(), kChunkTestKey, 0, Status::kIoError,
       "failed to write to file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepingSink sink(c.sinkRefusesFrom);
    const Status status = decode(c.body, c.expected, &sink, c.password);
    EXPECT_EQ(c.code, status.code());
    EXPECT_EQ(c.text, status.text());
    // None of these failures carries a system error number, not even the sink's refusal.
    EXPECT_EQ(0, status.errorNumber());
    if (status.ok()) {
      // Only a successful run is checked for the exact plain bytes.
      EXPECT_EQ(kPlain, sink.kept);
    }
  }
}

TEST(BodyDecodeTest, SealedBodiesDecodeAndARefusedKeyIsNoShortage) {
  CHUNK_ENCODER encoder;
  ASSERT_EQ(KIPPER::kSuccess,
            encoder.encode(reinterpret_cast<const unsigned char*>(kPlain.data()), kPlain.size()));
  unsigned char* body = nullptr;
  int bodyLength = 0;
  const Status sealed =
      KEZPACK::sealBody(encoder, SECRET_TEXT(kChunkTestKey), &body, &bodyLength);
  ASSERT_TRUE(sealed.ok()) << sealed.text();
  // sealBody handed out a malloc'd block of bodyLength bytes, so it is copied into a string and
  // released with free.
  const std::string bytes(reinterpret_cast<char*>(body), static_cast<size_t>(bodyLength));
  free(body);
  KeepingSink sink;
  EXPECT_TRUE(decode(bytes, kPlain.size(), &sink).ok());
  EXPECT_EQ(kPlain, sink.kept);

  const Status refused = KEZPACK::sealBody(encoder, SECRET_TEXT("0123"), &body, &bodyLength);
  // A key the cipher refuses is kOther, not kNoMemory, so it is not treated as a shortage.
  EXPECT_EQ(Status::kOther, refused.code());
  EXPECT_EQ("failed to initialize crypto - hex_key not 64 chars", refused.text());
}

TEST(BodyDecodeTest, OnlyACompressorWithoutMemoryIsAShortage) {
  struct Case {
    int status;
    Status::Code code;
    const char* text;
  };
  // Only KIPPER::kNoMemory maps to the kNoMemory kind; the other codes become kOther, with
  // kdiagnose's words after a fixed prefix, so a code it does not name shows as "unknown error"
  // and its number.
  const Case cases[] = {
      {KIPPER::kNoMemory, Status::kNoMemory, "failed to get compressed data - out of memory"},
      {KIPPER::kCompressFailed, Status::kOther,
       "failed to get compressed data - compression failed"},
      {KIPPER::kBadLength, Status::kOther, "failed to get compressed data - unknown error 3"},
  };
  for (const Case& c : cases) {
    const Status status = KEZPACK::compressFailure(c.status);
    EXPECT_EQ(c.code, status.code()) << c.text;
    EXPECT_EQ(c.text, status.text());
  }
}

}  // namespace
