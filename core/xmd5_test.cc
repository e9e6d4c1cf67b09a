/*
 * Tests XMD5 against the RFC 1321 suite, against digests of a non-periodic byte pattern at lengths
 * around the 56- and 64-byte edges, and against a million 'a's. It checks that any cut of the
 * input into chunks matches the one-pass digest. It also covers when a result exists, copying,
 * argument contracts, hex output, the two-word bit count and single-block process. File tests
 * write into a fresh temporary directory and cover whole files, streams read from an offset and
 * the cases that give no digest. A mapped range tests add beyond int sizes.
 */
#include "xmd5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// A byte pattern that is not periodic in 64, so misplaced blocks show.
std::vector<unsigned char> pattern(size_t length) {
  std::vector<unsigned char> bytes(length);
  // 31 is odd, so i * 31 + 7 mod 256 repeats only every 256 bytes, never every 64: bytes 0, 1, 2
  // are 7, 38, 69.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
  return bytes;
}

// Expected digests of pattern(length), computed with Python's hashlib.
struct PatternCase {
  int length;
  const char* md5;
};
// 55/56/57 and 119/120/121 straddle where the length still fits in the last block; 63/64/65 and
// 127/128/129 straddle block ends.
const PatternCase kPatternCases[] = {
    {1, "89e74e640b8c46257a29de0616794d5d"},   {55, "c9e512626618c9980ef21a96597af94c"},
    {56, "ecde7caa08e9f5657c863df107cac60a"},  {57, "b17b1a018dd6a4d1edda8aca15f17846"},
    {63, "2f0301069e1c40af7f6c8f843b1b13f2"},  {64, "b6bf87c24b1bc334e2541387a92b981b"},
    {65, "f168246f08b6134d66bd2a10343fa9f1"},  {119, "d5dc3d8264de3aa24dee105910ee27fe"},
    {120, "bcc139b3848923904860d1eefd6e5923"}, {121, "10aac7fe9e1def45870b0aa1c3a2faf0"},
    {127, "27670172396247fa5f68637f13f8933d"}, {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},
    {129, "e45ecac9930fe93de302f98ba673ba36"}, {1000, "2b1e78d5765de9e10495a01412a1cf22"},
};

TEST(Xmd5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, md5] : suite) {
    // Each text goes through both string entry points, calcHex and calcSz.
    EXPECT_EQ(XMD5::calcHex(text), md5) << '"' << text << '"';
    XMD5_DIGEST out;
    ASSERT_TRUE(XMD5::calcSz(&out, text));
    EXPECT_STREQ(out.hex, md5);
  }
}

TEST(Xmd5, LengthsAroundBlockEdgesMatchAnIndependentDigest) {
  for (const PatternCase& item : kPatternCases) {
    std::vector<unsigned char> bytes = pattern(item.length);
    EXPECT_EQ(XMD5::calcHex(bytes.data(), item.length), item.md5) << item.length;
    // Unaligned input goes through the same loads.
    std::vector<unsigned char> shifted(item.length + 1);
    // Copied one byte past the start of a fresh buffer, so words are read at an odd offset.
    std::memcpy(shifted.data() + 1, bytes.data(), item.length);
    EXPECT_EQ(XMD5::calcHex(shifted.data() + 1, item.length), item.md5) << item.length;
  }
}

TEST(Xmd5, MillionLetterA) {
  std::vector<unsigned char> bytes(1000000, 'a');
  XMD5 digest;
  // 1000 is not a multiple of 64, so most chunks after the first arrive with a partial block
  // waiting in buf.
  for (int offset = 0; offset < 1000000; offset += 1000) digest.addChunk(bytes.data() + offset, 1000);
  EXPECT_EQ(digest.getResultHex(), "7707d6ae4e027c70eea2a935c2296f21");
}

// Every way of cutting a buffer in three gives the one-pass digest.
TEST(Xmd5, ChunkedInputEqualsOnePass) {
  const int length = 200;
  std::vector<unsigned char> bytes = pattern(length);
  const std::string whole = XMD5::calcHex(bytes.data(), length);
  for (int first = 0; first <= length; ++first) {
    // first takes every cut point and second every seventh from first, so empty first, middle and
    // last chunks all occur.
    for (int second = first; second <= length; second += 7) {
      XMD5 digest;
      digest.addChunk(bytes.data(), first);
      digest.addChunk(bytes.data() + first, second - first);
      digest.addChunk(bytes.data() + second, length - second);
      ASSERT_EQ(digest.getResultHex(), whole) << first << "/" << second;
    }
  }
}

TEST(Xmd5, ResultIsEmptyUntilAChunkIsAcceptedAndResetsAfterwards) {
  XMD5 digest;
  EXPECT_EQ(digest.getResultHex(), "");

  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_FALSE(digest.addChunk(nullptr, 3));
  EXPECT_FALSE(digest.addChunk(abc, -1));
  EXPECT_EQ(digest.getResultHex(), "") << "a refused chunk must not count";

  EXPECT_TRUE(digest.addChunk(abc, 0));
  // A zero-length chunk counts and gives the digest of no bytes; the reset inside getResultHex
  // empties the next result.
  EXPECT_EQ(digest.getResultHex(), kEmptyMd5);
  EXPECT_EQ(digest.getResultHex(), "");

  digest.addChunk(abc, 1);
  digest.addChunk(abc + 1, 2);
  EXPECT_EQ(digest.getResultHex(), "900150983cd24fb0d6963f7d28e17f72");

  digest.addChunk(abc, 3);
  digest.reset();
  EXPECT_EQ(digest.getResultHex(), "");
  digest.addChunk(abc, 1);
  EXPECT_EQ(digest.getResultHex(), "0cc175b9c0f1b6a831c399e269772661") << "reset forgets data";
}

TEST(Xmd5, CopyCarriesTheRunningDigest) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  XMD5 digest;
  digest.addChunk(abc, 1);
  // The copy takes the state and count as they stand, then the two continue apart.
  XMD5 copy = digest;
  copy.addChunk(abc + 1, 2);
  EXPECT_EQ(copy.getResultHex(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digest.getResultHex(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Xmd5, OneShotArgumentContracts) {
  XMD5_DIGEST out;
  EXPECT_FALSE(XMD5::calc(&out, nullptr, 0));
  EXPECT_FALSE(XMD5::calc(&out, "abc", -1));
  EXPECT_FALSE(XMD5::calc(nullptr, "abc", 3));
  EXPECT_FALSE(XMD5::calcSz(&out, nullptr));
  EXPECT_FALSE(XMD5::calcSz(nullptr, "abc"));
  EXPECT_FALSE(XMD5::digest2hex(nullptr));
  ASSERT_TRUE(XMD5::calc(&out, "abc", 0));
  EXPECT_STREQ(out.hex, kEmptyMd5);

  EXPECT_EQ(XMD5::calcHex(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(XMD5::calcHex(""), kEmptyMd5);
  const unsigned char byte = 'a';
  // n = 0 gives the empty text here, while calc with n = 0 gave the digest of no bytes.
  EXPECT_EQ(XMD5::calcHex(&byte, 0), "");
  EXPECT_EQ(XMD5::calcHex(&byte, -1), "");
  EXPECT_EQ(XMD5::calcHex(static_cast<const unsigned char*>(nullptr), 1), "");
}

TEST(Xmd5, Digest2HexIsLowerCaseHighNibbleFirst) {
  const unsigned char bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  XMD5_DIGEST out;
  std::memcpy(out.digest, bytes, 16);
  // Filled with 'X' so a missing NUL or a skipped digit fails the comparison.
  std::memset(out.hex, 'X', sizeof out.hex);
  ASSERT_TRUE(XMD5::digest2hex(&out));
  EXPECT_STREQ(out.hex, "0123456789abcdeffedcba9876543210");
}

// The bit count is one 64-bit number kept in two words; the carry between
// them is only reached after 512 MB, so the state is set up near it.
TEST(Xmd5, BitCountCarriesIntoTheHighWord) {
  md5_state_t state;
  XMD5::init(&state);
  // 2^32 - 8 bits; one byte adds 8, wrapping the low word to 0 and carrying 1.
  state.count[0] = 0xfffffff8u;
  const unsigned char byte = 0;
  XMD5::append(&state, &byte, 1);
  EXPECT_EQ(state.count[0], 0u);
  EXPECT_EQ(state.count[1], 1u);

  // Zero and negative lengths return before the count is touched.
  XMD5::append(&state, &byte, 0);
  XMD5::append(&state, &byte, -5);
  EXPECT_EQ(state.count[0], 0u);
  EXPECT_EQ(state.count[1], 1u);
}

TEST(Xmd5, ProcessCompressesOneBlockOfTheStream) {
  std::vector<unsigned char> bytes = pattern(129);
  md5_state_t state;
  XMD5::init(&state);
  // append of exactly 64 bytes to a fresh state compresses the same block straight from the input,
  // so the state words must match.
  XMD5::process(&state, bytes.data() + 1);  // unaligned on purpose
  md5_state_t reference;
  XMD5::init(&reference);
  XMD5::append(&reference, bytes.data() + 1, 64);
  EXPECT_EQ(std::memcmp(state.abcd, reference.abcd, sizeof state.abcd), 0);
}

class Xmd5FileThreadedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "xmd5testXXXXXX";
    // mkdtemp creates the directory and rewrites the template's XXXXXX in place.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // Only files made by write are removed; rmdir fails if anything else is left.
    for (const std::string& name : created_) std::remove(name.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string path = dir_ + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // The path is still returned but is not recorded for removal.
    if (file == nullptr) {
      ADD_FAILURE() << "cannot create " << path;
      return path;
    }
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
    created_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> created_;
};

TEST_F(Xmd5FileThreadedTest, WholeFilesAroundTheReadPiece) {
  const std::pair<int, const char*> cases[] = {
      {1000, "2b1e78d5765de9e10495a01412a1cf22"},
      {500000, "c3ded65ca5f89d5e50630b74aa27d79d"},
      {500001, "2415099a73613ead2a3745dc3a37bc89"},
  };
  for (const auto& [length, md5] : cases) {
    // The 1000-byte entry equals the pattern table's, tying file reads to the buffer digest.
    std::string path = write("f" + std::to_string(length), pattern(length));
    long long count = -1;
    EXPECT_EQ(XMD5::calcFileHex(path, &count), md5) << length;
    EXPECT_EQ(count, length);
    // A null byteCount must give the same digest.
    EXPECT_EQ(XMD5::calcFileHex(path, nullptr), md5) << length;
  }
}

TEST_F(Xmd5FileThreadedTest, OpenStreamFromItsPosition) {
  const std::vector<unsigned char> bytes = pattern(600000);
  const std::string path = write("stream", bytes);
  FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // From byte 1000, so the digest must match bytes 1000 to 599999 of the buffer.
  ASSERT_EQ(std::fseek(stream, 1000, SEEK_SET), 0);
  long long count = -1;
  EXPECT_EQ(XMD5::calcStreamHex(stream, &count), XMD5::calcHex(bytes.data() + 1000, 599000));
  EXPECT_EQ(count, 599000);
  // At its end: nothing left, no digest.
  EXPECT_EQ(XMD5::calcStreamHex(stream, &count), "");
  EXPECT_EQ(count, 0);
  std::fclose(stream);
  // A null stream still sets the count to 0 before returning.
  EXPECT_EQ(XMD5::calcStreamHex(nullptr, &count), "");
}

TEST_F(Xmd5FileThreadedTest, NoDigestMeansEmptyTextAndZeroCount) {
  const std::string empty = write("empty", {});
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty file", empty},
      {"missing file", dir_ + "/missing"},
      {"empty name", ""},
      // Opens on Linux, but every read fails: no digest of a prefix.
      {"directory", dir_},
  };
  for (const Case& item : cases) {
    long long count = -1;
    EXPECT_EQ(XMD5::calcFileHex(item.path, &count), "") << item.what;
    // Starts at -1 so a path that never writes the count fails.
    EXPECT_EQ(count, 0) << item.what;
  }
}

TEST(Xmd5Add, TakesSizesBeyondTheIntRange) {
  // Untouched anonymous pages read as zeros and cost no memory.
  const size_t n = (size_t{1} << 31) + 5;
  // 2^31 + 5 exceeds INT_MAX, so add must split it into an INT_MAX piece and one of 6.
  void* mapped = mmap(nullptr, n, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_POPULATE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const unsigned char* zeros = static_cast<const unsigned char*>(mapped);
  XMD5 whole;
  whole.add(zeros, n);
  // Adding nothing counts no chunk, unlike addChunk.
  XMD5 none;
  none.add(zeros, 0);
  // Unmapped before the results are read, since the digests already live in the objects' states.
  munmap(mapped, n);
  // Python's hashlib over the same 2 GiB + 5 zero bytes.
  EXPECT_EQ(whole.getResultHex(), "27a58ac472069b6055c9ec7c843be6ff");
  // none accepted no chunk, so it has no digest.
  EXPECT_EQ(none.getResultHex(), "");
}

}  // namespace
