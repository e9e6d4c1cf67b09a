/*
 * Tests Chunker on temporary files. It covers counting and hashing of reads and writes, and copies
 * as snapshots. It also covers the KIPPER status words, packing a body with compress and encrypt,
 * and unpacking it with unpackBody. The remaining checks are the order in which unpacking failures
 * are reported, the end check, the metadata writer and header probing. The ChunkerTest fixture
 * keeps the streams in in_ and out_ and closes whichever are still set at teardown, so a test that
 * closes them itself must set them to null. Output is read back with contents, and digests are
 * compared with md5 of the expected bytes.
 */
#include "kezpack_chunker.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>

#include "chunk_test_util.h"
#include "rosetta.h"
#include "status.h"
#include "xaes.h"
#include "xmd5.h"

namespace {

using KEZPACK::Chunker;

const char kKey[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

// A stream holding the given bytes, positioned at its start.
FILE* streamOf(const std::string& bytes) {
  // tmpfile opens the stream for update, so the bytes written can be read back after the rewind.
  FILE* stream = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), stream);
  rewind(stream);
  return stream;
}

std::string contents(FILE* stream) {
  std::string bytes;
  rewind(stream);
  for (int c; (c = getc(stream)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// c_str stops at the first NUL byte, so this helper serves only text without NULs; the metadata
// test hashes with an explicit length instead.
std::string md5(const std::string& bytes) { return XMD5::calcHex(bytes.c_str()); }

class ChunkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (in_ != nullptr) fclose(in_);
    if (out_ != nullptr) fclose(out_);
  }
  Chunker make(const std::string& input, const std::string& key = kKey) {
    in_ = streamOf(input);
    out_ = tmpfile();
    // The Chunker is returned as a prvalue, which C++17 builds in place without a copy, so it
    // keeps its password; a copy would not.
    return Chunker(in_, out_, SECRET_TEXT(key));
  }
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

TEST_F(ChunkerTest, ReadAndWriteCountAndDigestWhatPasses) {
  Chunker chunker = make("hello world");
  ASSERT_EQ(chunker.read(5), "");
  EXPECT_EQ(chunker.getOpn(), 5u);
  ASSERT_EQ(chunker.write(), "");
  // read(0) allocates and reads nothing and sets the last length to 0.
  ASSERT_EQ(chunker.read(0), "");  // nothing read, nothing counted
  ASSERT_EQ(chunker.write(), "");  // an empty buffer writes nothing
  ASSERT_EQ(chunker.read(6), "");
  ASSERT_EQ(chunker.write(), "");
  EXPECT_EQ(chunker.getIn(), 11);
  EXPECT_EQ(chunker.getOn(), 11u);
  EXPECT_EQ(contents(out_), "hello world");
  EXPECT_EQ(chunker.getImd5(), md5("hello world"));
  EXPECT_EQ(chunker.getOmd5(), md5("hello world"));
}

TEST_F(ChunkerTest, DigestOfNothingIsTheTrueDigest) {
  Chunker chunker = make("");
  ASSERT_EQ(chunker.read(0), "");
  EXPECT_EQ(chunker.getImd5(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(chunker.getOmd5(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(ChunkerTest, ShortReadFailsWithoutCounting) {
  Chunker chunker = make("abc");
  EXPECT_EQ(chunker.read(4), "failed to read from file");
  EXPECT_EQ(chunker.getIn(), 0);
  // The buffer keeps what was allocated: it must be emptied before reuse.
  EXPECT_EQ(chunker.read(1), "internal error [kezpack:1222]");
}

TEST_F(ChunkerTest, WriteFailureIsReported) {
  in_ = streamOf("abc");
  out_ = fopen("/dev/full", "wb");
  ASSERT_NE(out_, nullptr);
  // Unbuffered, so the write to /dev/full fails inside write itself rather than at a later flush.
  setvbuf(out_, nullptr, _IONBF, 0);
  Chunker chunker(in_, out_, SECRET_TEXT(kKey));
  ASSERT_EQ(chunker.read(3), "");
  EXPECT_EQ(chunker.write(), "failed to write to file");
  // A failed write is neither counted nor hashed.
  EXPECT_EQ(chunker.getOn(), 0u);
}

TEST_F(ChunkerTest, CopyIsASnapshotOfCountsAndDigests) {
  Chunker chunker = make("abcdef");
  ASSERT_EQ(chunker.read(2), "");
  ASSERT_EQ(chunker.write(), "");
  Chunker snapshot(chunker);
  EXPECT_EQ(snapshot.getIn(), 2);
  ASSERT_EQ(chunker.read(3), "");
  ASSERT_EQ(chunker.write(), "");
  EXPECT_EQ(chunker.getIn(), 5);
  // Assignment puts back the snapshot's counts and digests, but the shared stream stays where the
  // five bytes read left it.
  chunker = snapshot;
  EXPECT_EQ(chunker.getIn(), 2);
  EXPECT_EQ(chunker.getOn(), 2u);
  EXPECT_EQ(chunker.getImd5(), md5("ab"));  // the digest went back too
  EXPECT_EQ(chunker.getOmd5(), md5("ab"));
  // The copy has no password: it cannot encrypt.
  EXPECT_EQ(snapshot.read(1), "");
  // The read above used the stream both objects share and took its sixth byte; encrypt then fails
  // while setting up the cipher.
  EXPECT_EQ(snapshot.encrypt(), "failed to initialize crypto - hex_key not 64 chars");
}

TEST_F(ChunkerTest, StatusWords) {
  const std::pair<int, std::string> cases[] = {
      {1, "operation succeeded"}, {5, "compression failed"}, {6, "uncompression failed"},
      {7, "out of memory"},       {2, "unknown error 2"},    {0, "unknown error 0"},
      {-3, "unknown error -3"}};
  // Numbers with no named code, zero and negatives among them, fall to the default branch and are
  // printed with their sign.
  for (const auto& [code, text] : cases) EXPECT_EQ(Chunker::kdiagnose(code), text);
}

// A blob under the test key.
std::string blobOf(const std::string& bytes) {
  // Seals bytes under kKey with the shared blobOf helper, giving the form unpackBody reads as a
  // body.
  XAES cipher(kKey);
  return blobOf(&cipher, bytes);
}

TEST_F(ChunkerTest, BodiesRoundTripAndSizeAsTheLayoutSays) {
  // Up to several working pieces of plain and of packed bytes.
  for (size_t n : {0, 1, 15, 16, 17, 1000, 200000, 3000000}) {
    std::string plain;
    // i * i % 13 gives an uneven repeating pattern of letters between 'a' and 'm', so every size
    // has a real zlib stream.
    for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>('a' + i * i % 13));
    Chunker packer = make(plain);
    ASSERT_EQ(packer.compress(n), "") << n;
    EXPECT_EQ(packer.getIn(), static_cast<long long>(n)) << n;
    EXPECT_EQ(packer.getOpn(), zlibCompress(plain).size()) << n;  // zlib's own stream
    ASSERT_EQ(packer.encrypt(), "") << n;
    // Encryption adds 16 bytes to the zlib stream's length.
    EXPECT_EQ(packer.getOpn(), zlibCompress(plain).size() + 16) << n;
    ASSERT_EQ(packer.write(), "") << n;
    const std::string body = contents(out_);
    // These streams are closed here and make opens new ones for unpacking. The pointers are
    // cleared at the end of the loop so TearDown does not close them again.
    fclose(in_);
    fclose(out_);

    Chunker unpacker = make(body);
    // The plain size is passed as the expected size, so a body that decoded to any other size
    // would fail the run.
    ASSERT_TRUE(unpacker.unpackBody(body.size(), n).ok()) << n;
    EXPECT_EQ(unpacker.getOpn(), n) << n;
    EXPECT_EQ(unpacker.getIn(), static_cast<long long>(body.size())) << n;
    EXPECT_EQ(unpacker.getOn(), n) << n;
    EXPECT_EQ(unpacker.getOmd5(), md5(plain)) << n;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
    // strings.
    EXPECT_TRUE(contents(out_) == plain) << n;
    fclose(in_);
    fclose(out_);
    in_ = out_ = nullptr;
  }
}

TEST_F(ChunkerTest, EveryEncryptionHasItsOwnVector) {
  const std::string text(64, 'x');
  // Both halves of the input are the same 64 bytes, so the compressed streams are equal and any
  // difference in the output comes from encryption.
  Chunker chunker = make(text + text);
  for (int encryption = 0; encryption < 2; ++encryption) {
    ASSERT_EQ(chunker.compress(64), "");
    ASSERT_EQ(chunker.encrypt(), "");
    ASSERT_EQ(chunker.write(), "");
  }
  std::string out = contents(out_);
  // The two bodies have equal length, so the output splits evenly in half.
  ASSERT_EQ(out.size() % 2, 0u);
  const size_t half = out.size() / 2;
  // The first 16 bytes of each body, which the test takes as its vector, must differ, and so must
  // the rest.
  EXPECT_NE(out.substr(0, 16), out.substr(half, 16));
  EXPECT_NE(out.substr(16, half - 16), out.substr(half + 16));
}

TEST_F(ChunkerTest, PackingFailures) {
  {
    Chunker chunker = make("abc");
    EXPECT_EQ(chunker.compress(4), "failed to read from file");
    // 2147483648 = 2^31 is refused while the compression stream is being set up.
    EXPECT_EQ(chunker.compress(2147483648u), "failed to initialize compression - unknown error 3");
  }
  std::string notHex(kKey);
  // One 'g' makes the key not hex while keeping its length, so the cipher fails converting it
  // rather than on its length.
  notHex[10] = 'g';
  {
    Chunker chunker = make("abc", notHex);
    ASSERT_EQ(chunker.compress(3), "");
    EXPECT_EQ(chunker.encrypt(), "failed to initialize crypto - Fail at XENCODE::hexToBin");
  }
  {
    Chunker chunker = make("abc");
    EXPECT_EQ(chunker.encrypt(), "failed to encrypt data - ");  // nothing compressed yet
  }
}

// Each failure of a body, its kind and its text; a body is read to its end
// before its decoding failures are told, since reading comes first.
TEST_F(ChunkerTest, UnpackingFailuresInTheOrderOfTheSteps) {
  const std::string plain(400000, 'p');
  // A sound sealed body of 400000 plain bytes; the cases vary its declared length, the expected
  // size and the key.
  const std::string body = blobOf(zlibCompress(plain));
  // blobOf(garbage) is 300000 + 16 = 300016 bytes, so the case that declares a 400000-byte body
  // reads past its end and reports the read, not the garbage.
  std::string garbage(300000, 'g');
  std::string notHex(kKey);
  notHex[10] = 'g';
  // The blob of the 24-byte text "not a zlib stream at all" is 24 + 16 = 40 bytes, the length that
  // case declares.
  const struct {
    const char* what;
    std::string file;
    uint64_t bodyLength;
    uint64_t expected;
    std::string key;
    Status::Code code;
    std::string result;
  } cases[] = {
      {"no bytes", "", 0, Chunker::kUnknownSize, kKey, Status::kDamaged,
       "failed to decrypt data - "},
      {"under 16 bytes", std::string(15, 'b'), 15, 1, kKey, Status::kDamaged,
       "failed to decrypt data - "},
      {"stream of no bytes", blobOf(""), 16, 0, kKey, Status::kDamaged,
       "failed to initialize compression - unknown error 2"},
      {"not a zlib stream", blobOf("not a zlib stream at all"), 40, Chunker::kUnknownSize, kKey,
       Status::kDamaged, "failed to get uncompressed data - uncompression failed"},
      {"key not hex", body, body.size(), plain.size(), notHex, Status::kOther,
       "failed to initialize crypto - Fail at XENCODE::hexToBin"},
      {"one byte short of the header's size", body, body.size(), plain.size() + 1, kKey,
       Status::kDamaged, "raw chunk size mismatch"},
      {"one byte past the header's size", body, body.size(), plain.size() - 1, kKey,
       Status::kDamaged, "raw chunk size mismatch"},
      {"body past the end, garbage first", blobOf(garbage), 400000, Chunker::kUnknownSize, kKey,
       Status::kIoError, "failed to read from file"},
      {"body past the end, key not hex", body, body.size() + 1, plain.size(), notHex,
       Status::kIoError, "failed to read from file"},
  };
  for (const auto& c : cases) {
    Chunker chunker = make(c.file, c.key);
    // The last two cases show that reading comes first: a body that runs past the end fails with
    // kIoError even when its bytes or its key would also fail.
    const Status unpacked = chunker.unpackBody(c.bodyLength, c.expected);
    EXPECT_EQ(unpacked.code(), c.code) << c.what;
    EXPECT_EQ(unpacked.text(), c.result) << c.what;
    fclose(in_);
    fclose(out_);
    in_ = out_ = nullptr;
  }

  // A write failure comes after the body's own failures.
  for (const auto& [expected, code, result] :
       {std::tuple<uint64_t, Status::Code, std::string>{plain.size(), Status::kIoError,
                                                        "failed to write to file"},
        {plain.size() + 1, Status::kDamaged, "raw chunk size mismatch"}}) {
    in_ = streamOf(body);
    out_ = fopen("/dev/full", "wb");
    ASSERT_NE(out_, nullptr);
    setvbuf(out_, nullptr, _IONBF, 0);
    Chunker chunker(in_, out_, SECRET_TEXT(kKey));
    // With the expected size one too high, the mismatch is reported although every write to
    // /dev/full failed as well.
    const Status unpacked = chunker.unpackBody(body.size(), expected);
    EXPECT_EQ(unpacked.code(), code);
    EXPECT_EQ(unpacked.text(), result);
    // No write to /dev/full succeeds, so nothing is counted in either case.
    EXPECT_EQ(chunker.getOn(), 0u);
    fclose(in_);
    fclose(out_);
    in_ = out_ = nullptr;
  }
}

TEST_F(ChunkerTest, ExpectEndLooksWithoutReading) {
  Chunker chunker = make("ab");
  ASSERT_EQ(chunker.read(1), "");
  ASSERT_EQ(chunker.write(), "");
  // After 'a' was read one byte is left, so expectEnd returns the given text and consumes nothing.
  EXPECT_EQ(chunker.expectEnd("more"), "more");
  EXPECT_EQ(chunker.getIn(), 1);
  ASSERT_EQ(chunker.read(1), "");  // the byte looked at is still there
  EXPECT_EQ(chunker.getImd5(), md5("ab"));
  // The input is now at its end, so the result is empty.
  EXPECT_EQ(chunker.expectEnd("more"), "");
}

TEST_F(ChunkerTest, WritemetaWritesTheTextAndItsNul) {
  Chunker chunker = make("");
  ROSETTA header;
  header.setInt("chunk_part", 3);
  ASSERT_EQ(chunker.writemeta(header), "");
  // 18 bytes of tree text plus the NUL make 19, all counted and hashed.
  const std::string expected("[1&i#chunk_part=3]\0", 19);
  EXPECT_EQ(contents(out_), expected);
  EXPECT_EQ(chunker.getOn(), 19u);
  // The bytes hold a NUL, so they are hashed with an explicit length rather than through md5.
  EXPECT_EQ(chunker.getOmd5(), XMD5::calcHex(reinterpret_cast<const unsigned char*>(
                                                 expected.data()),
                                             19));
}

struct ProbeCase {
  const char* what;
  std::string file;
  bool header;           // a header was found
  std::string comment;
  long position;         // stream position afterwards
  long long counted;     // bytes counted by the probe
};

TEST_F(ChunkerTest, ProbeTellsHeadersFromEverythingElse) {
  const std::string valid("[1&i#chunk_part=0]", 18);
  const std::string longest = "[1&s#a=" + std::string(1024 - 8, 'x') + "]";  // 1,024 characters
  ASSERT_EQ(longest.size(), 1024u);
  const std::string tooLong = "[1&s#a=" + std::string(1025 - 8, 'x') + "]";
  // Header text of up to 1024 bytes is accepted, so the longest case ends at 1024 + 1 = 1025. One
  // more byte makes the probe give up and put the stream back at 0.
  const ProbeCase cases[] = {
      {"header", valid + std::string(1, '\0') + "body", true, "valid metadata", 19, 19},
      {"longest header", longest + std::string(1, '\0'), true, "valid metadata", 1025, 1025},
      {"header too long", tooLong + std::string(1, '\0'), false, "got bored looking for metadata",
       0, 0},
      {"empty file", "", false, "eof intervenes", 0, 0},
      {"no NUL before the end", "[1&i#a=1]", false, "eof intervenes", 0, 0},
      {"other first byte", std::string("x[1&i#a=1]\0", 11), false, "start is wrong for metadata",
       0, 0},
      {"NUL first", std::string("\0[", 2), false, "start is wrong for metadata", 0, 0},
      {"not tree text", std::string("[1&i#a=1x]\0", 11), false, "wrong format to be metadata", 0,
       11},
      {"empty tree", std::string("[0]\0", 4), false, "empty metadata", 0, 4},
  };
  for (const ProbeCase& c : cases) {
    Chunker chunker = make(c.file);
    ROSETTA tree;
    tree.setInt("stale", 1);  // replaced in every case
    std::string comment;
    ASSERT_EQ(chunker.probe(&tree, &comment), "") << c.what;
    EXPECT_EQ(!tree.isEmpty(), c.header) << c.what;
    EXPECT_FALSE(tree.exists("stale")) << c.what;
    EXPECT_EQ(comment, c.comment) << c.what;
    EXPECT_EQ(ftell(in_), c.position) << c.what;
    // A rejected header leaves the position at 0. In the last two cases the text was read to its
    // NUL, so the count still holds those 11 and 4 bytes; in the others it stays 0.
    EXPECT_EQ(chunker.getIn(), c.counted) << c.what;
    // Only the first case's tree is checked for its field value.
    if (c.header && c.file == valid + std::string(1, '\0') + "body") {
      EXPECT_EQ(tree.getInt("chunk_part"), 0);
    }
    fclose(in_);
    fclose(out_);
    in_ = out_ = nullptr;
  }
}

TEST_F(ChunkerTest, ProbeOnAStreamWithoutPositionFails) {
  // A pipe's stream has no position, so probe cannot mark where it started and fails with an i/o
  // error.
  FILE* pipe = popen("printf '[1&i#a=1]'", "r");
  ASSERT_NE(pipe, nullptr);
  out_ = tmpfile();
  Chunker chunker(pipe, out_, SECRET_TEXT(kKey));
  ROSETTA tree;
  std::string comment;
  EXPECT_EQ(chunker.probe(&tree, &comment), "i/o problem - invalid offset");
  // The pipe is not in_, so it is closed here, and TearDown closes only out_.
  pclose(pipe);
}

}  // namespace
