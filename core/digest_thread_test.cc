#include "digest_thread.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <string>
#include <vector>

#include "chunk_test_util.h"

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
  const std::string stream = chunkTestNoise(3000000, 9);
  // Pieces of every kind of length, lent and copied in turn.
  const size_t lengths[] = {0, 1, 63, 64, 65, 1000, 262144, 5, 1 << 20, 17};
  for (bool threaded : {true, false}) {
    DIGEST_THREAD digest;
    if (threaded) {
      ASSERT_TRUE(digest.start());
    }
    std::atomic<int> returned{0};
    int lent = 0;
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
      const size_t n = std::min(lengths[k % 10], stream.size() - at);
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

}  // namespace
