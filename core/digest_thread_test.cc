#include "digest_thread.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "test_temp_dir.h"
#include "test_watched_heap.h"

namespace {

// MD5 by OpenSSL, which shares nothing with XMD5.
std::string opensslMd5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

TEST(DigestThreadThreaded, PiecesAreHashedInTheirOrder) {
  const std::string stream = chunkTestNoise(7000000, 9);
  // Pieces of every kind of length, lent and copied in turn; one lent
  // piece is hashed in several steps.
  const size_t lengths[] = {0, 1, 63, 64, 65, 1000, 262144, 5, 1 << 20, 17, (2 << 20) + 3, 9};
  for (bool threaded : {true, false}) {
    DIGEST_THREAD digest;
    if (threaded) {
      ASSERT_TRUE(digest.start());
    }
    std::atomic<int> returned{0};
    int lent = 0;
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
      const size_t n = std::min(lengths[k % 12], stream.size() - at);
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data()) + at;
      if (k % 2 == 0) {
        ++lent;
        digest.lend(bytes, n, [&returned] { ++returned; });
      } else {
        digest.copy(bytes, n);
      }
      at += n;
    }
    XMD5 result = digest.finish();
    EXPECT_EQ(returned.load(), lent) << threaded;
    EXPECT_EQ(result.getResultHex(), opensslMd5(stream)) << threaded;
  }
}

// Without memory for a piece's place in the queue or for its copy, the
// piece is hashed on the caller's thread after those before it: the digest
// is the stream's, every lent piece is returned, and the digest thread,
// which keeps the buffers of copies hashed, allocates nothing itself.
TEST(DigestThreadThreaded, PiecesThatFindNoMemoryAreHashedInTheirOrder) {
  const std::string stream = chunkTestNoise(3000000, 11);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  DIGEST_THREAD digest;
  ASSERT_TRUE(digest.start());
  // Copies hashed before the refusal, whose buffers are kept for later ones.
  const size_t before = 100000;
  for (size_t at = 0; at < before; at += 10000) digest.copy(bytes + at, 10000);
  std::atomic<int> returned{0};
  int lent = 0;
  {
    watched_heap::Refusal refusal;
    // Pieces of up to 20,000 bytes: some fit a kept buffer, the rest find
    // no memory; many lent ones, so that the queue needs more room.
    for (size_t at = before, k = 0; at < stream.size(); ++k) {
      const size_t n = std::min<size_t>(k % 7 == 0 ? 20000 : 900 + k % 5000, stream.size() - at);
      if (k % 3 == 0) {
        digest.copy(bytes + at, n);
      } else {
        ++lent;
        digest.lend(bytes + at, n, [&returned] { ++returned; });
      }
      at += n;
    }
    digest.settle();
  }
  XMD5 result = digest.finish();
  EXPECT_EQ(returned.load(), lent);
  EXPECT_EQ(result.getResultHex(), opensslMd5(stream));
}

TEST(DigestThreadThreaded, CopiesBeyondTheBudgetWaitAndAreNotLost) {
  DIGEST_THREAD digest;
  ASSERT_TRUE(digest.start());
  const std::string piece = chunkTestNoise(DIGEST_THREAD::kCopyBudget / 3 + 1, 2);
  std::string all;
  for (int i = 0; i < 20; ++i) {
    digest.copy(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    all += piece;
  }
  // One larger than the whole budget goes too.
  const std::string large = chunkTestNoise(DIGEST_THREAD::kCopyBudget + 5, 3);
  digest.copy(reinterpret_cast<const unsigned char*>(large.data()), large.size());
  all += large;
  EXPECT_EQ(digest.finish().getResultHex(), opensslMd5(all));
}

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(DigestThreadThreaded, SettlesAndGoesOnFromARunningDigest) {
  const std::string stream = chunkTestNoise(3000000, 4);
  for (bool threaded : {true, false}) {
    DIGEST_THREAD digest;
    if (threaded) {
      ASSERT_TRUE(digest.start());
    }
    // Nothing handed over: no chunk, no digest.
    EXPECT_EQ(digest.settle().getResultHex(), "") << threaded;
    XMD5 start;
    start.add(stream.data(), 70000);
    digest.restart(start);
    digest.lend(bytesOf(stream) + 70000, 2000000 - 70000, nullptr);
    EXPECT_EQ(digest.settle().getResultHex(), opensslMd5(stream.substr(0, 2000000))) << threaded;
    digest.copy(bytesOf(stream) + 2000000, stream.size() - 2000000);
    EXPECT_EQ(digest.finish().getResultHex(), opensslMd5(stream)) << threaded;
  }
}

TEST(DigestThreadThreaded, AnAbandonedDigestDropsWhatWaitsAndStopsEarly) {
  const std::string large = chunkTestNoise(64 << 20, 5);
  std::atomic<int> returned{0};
  {
    DIGEST_THREAD digest;
    ASSERT_TRUE(digest.start());
    for (int i = 0; i < 4; ++i) digest.lend(bytesOf(large), large.size(), [&] { ++returned; });
    // Every lent piece is given back, hashed or not; what follows goes on
    // from the digest given.
    digest.restart(XMD5());
    EXPECT_EQ(returned.load(), 4);
    digest.copy(bytesOf("abc"), 3);
    EXPECT_EQ(digest.settle().getResultHex(), "900150983cd24fb0d6963f7d28e17f72");
    digest.lend(bytesOf(large), large.size(), [&] { ++returned; });
  }  // destruction abandons too, without waiting for the rest
  EXPECT_EQ(returned.load(), 5);
}

TEST(DigestStreamThreaded, DigestsTheStreamFromItsPositionWhateverTheBlocks) {
  TestTempDir dir("kez_digest_stream");
  const size_t block = size_t{4} << 20;
  for (size_t length : {size_t{0}, size_t{1}, 2 * block, 2 * block + 1, 5 * block / 2}) {
    const std::string bytes = chunkTestNoise(length + 100, 6);
    dir.put("f", bytes);
    for (size_t spareSize : {size_t{0}, 2 * block}) {
      std::string spare(spareSize, '\0');
      FILE* stream = fopen(dir.path("f").c_str(), "rb");
      ASSERT_NE(stream, nullptr);
      ASSERT_EQ(fseek(stream, 100, SEEK_SET), 0);
      XMD5 digest;
      long long total = -1;
      EXPECT_EQ(digestStream(stream, &digest, &total,
                             reinterpret_cast<unsigned char*>(&spare[0]), spareSize),
                FileRead::kEnd);
      fclose(stream);
      EXPECT_EQ(total, static_cast<long long>(length));
      EXPECT_EQ(digest.getResultHex(), length == 0 ? "" : opensslMd5(bytes.substr(100)))
          << length << " spare " << spareSize;
    }
  }
  // A directory opens but every read fails: no digest of a prefix.
  FILE* folder = fopen(dir.dir.c_str(), "rb");
  ASSERT_NE(folder, nullptr);
  XMD5 digest;
  digest.add("abc", 3);
  long long total = -1;
  EXPECT_EQ(digestStream(folder, &digest, &total), FileRead::kReadError);
  fclose(folder);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(digest.getResultHex(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
