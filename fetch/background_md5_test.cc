/*
 * Checks BACKGROUND_MD5 against XMD5::calcHex over the same bytes: announced in any order,
 * continued from a running digest, and abandoned midway. It then checks that ComcryptBuffer's
 * digest and contents match every byte given, whichever way each piece arrives.
 */
#include "background_md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comcrypt_buffer.h"
#include "xmd5.h"

namespace {

// The same bytes on every run: a linear congruential sequence from a fixed seed, each byte the top
// eight bits of the 32-bit state.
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

TEST(BackgroundMd5, GivesTheDigestOfEverythingAnnouncedHoweverItIsAnnounced) {
  // The worker adds at most 1 MiB between looks at the stop flag, so 3 MiB + 17 bytes take four
  // pieces: three of 1048576 and one of 17.
  const std::string bytes = bytesOf(3 * 1024 * 1024 + 17);  // more than one piece
  const std::string want = XMD5::calcHex(at(bytes), static_cast<int>(bytes.size()));
  const struct {
    const char* what;
    std::vector<size_t> ends;
  } cases[] = {
      {"all at once", {bytes.size()}},
      {"in steps, one of them repeated", {1, 64, 64, 1000000, 2097152, bytes.size()}},
      {"an end that moves back is ignored", {2000000, 5, bytes.size(), 100}},
  };
  // extendTo keeps the largest end seen. So the repeated 64 changes nothing, and in the last case
  // the 100 after the full size is ignored.
  for (const auto& c : cases) {
    BACKGROUND_MD5 digest(at(bytes), XMD5());
    for (size_t end : c.ends) digest.extendTo(end);
    EXPECT_EQ(digest.finish().getResultHex(), want) << c.what;
  }
}

TEST(BackgroundMd5, ContinuesARunningDigest) {
  const std::string bytes = bytesOf(200000);
  XMD5 start;
  start.addChunk(at(bytes), 70000);
  // The object starts at byte 70000 with the digest of the first 70000 bytes, so announcing the
  // remaining 130000 gives the digest of all 200000.
  BACKGROUND_MD5 digest(at(bytes) + 70000, start);
  digest.extendTo(bytes.size() - 70000);
  EXPECT_EQ(digest.finish().getResultHex(),
            XMD5::calcHex(at(bytes), static_cast<int>(bytes.size())));
  // Nothing announced: the running digest as it was, no chunk added.
  BACKGROUND_MD5 idle(at(bytes), XMD5());
  EXPECT_EQ(idle.finish().getResultHex(), "");
}

TEST(BackgroundMd5, AnAbandonedDigestStopsWithoutWaitingForTheRest) {
  const std::string bytes = bytesOf(64 * 1024 * 1024);
  // 64 pieces of 1 MiB: the destructor sets stopping_, and the worker leaves after the piece it is
  // on instead of digesting the rest.
  BACKGROUND_MD5 digest(at(bytes), XMD5());
  digest.extendTo(bytes.size());
}  // the destructor joins; the bytes outlive it

TEST(ComcryptBufferDigest, HoldsEveryByteGivenWhereverTheBlockMoves) {
  // Pieces put and bytes made in the lent room, with the block growing
  // (and so moving) between them: the digest is the one of all the bytes.
  const std::string bytes = bytesOf(5 * 1024 * 1024);
  ComcryptBuffer buffer;
  for (int round = 0; round < 2; ++round) {  // the second round reuses the block
    buffer.reset();
    ASSERT_TRUE(buffer.reserve(1000, 100));
    XMD5 digest;
    buffer.digestInto(&digest);
    size_t given = 0;
    // Pieces grow 1, 4, 13, 40, 121, ... (times three plus one) and alternate odd and even. Even
    // ones are written into the lent room when it is large enough, and the others go through put.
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
