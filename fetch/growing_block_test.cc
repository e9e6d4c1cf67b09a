#include "growing_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "xmd5.h"

namespace {

std::string bytesOf(size_t n) {
  std::string bytes(n, '\0');
  unsigned state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

const unsigned char* at(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

TEST(GrowingBlockDigestThreaded, HoldsEveryByteGivenWhereverTheBlockMoves) {
  // Pieces put and bytes made in the lent room, with the block growing
  // (and so moving) between them: the digest is the one of all the bytes.
  const std::string bytes = bytesOf(5 * 1024 * 1024);
  GrowingBlock buffer;
  for (int round = 0; round < 2; ++round) {  // the second round reuses the block
    buffer.reset();
    ASSERT_TRUE(buffer.reserve(1000, 100));
    XMD5 digest;
    buffer.digestInto(&digest);
    size_t given = 0;
    for (size_t piece = 1; given < bytes.size(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, bytes.size() - given);
      size_t room = 0;
      unsigned char* into = buffer.room(&room);
      if (into != nullptr && room >= n && piece % 2 == 0) {
        std::copy(bytes.begin() + given, bytes.begin() + given + n, into);
        buffer.took(n);
      } else {
        ASSERT_TRUE(buffer.put(at(bytes) + given, n));
      }
      given += n;
    }
    buffer.settleDigest();
    EXPECT_EQ(digest.getResultHex(), XMD5::calcHex(at(bytes), static_cast<int>(bytes.size())))
        << round;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.used()), bytes);
  }
}

}  // namespace
