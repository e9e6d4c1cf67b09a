/*
 * Tests the packer end to end through files in a scratch folder. It covers round trips at sizes
 * around the chunk size, the chunked layout byte by byte, the reader's refusals on crafted files,
 * and how the reader tells chunked from unchunked files. It also covers the checks made before any
 * work, and the chunk-size range. Progress calls go to g_calls through a callback installed in
 * SetUp and removed in TearDown, since the callback is process-wide.
 */
#include "kezpack_packer.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "chunk_test_util.h"
#include "test_temp_dir.h"
#include "xaes.h"
#include "xmd5.h"

namespace {

using KEZPACK::Packer;

// Both are 64 hex digits, the length the packer requires; a body encrypted under kOtherKey must
// fail to unpack under kKey.
const char kKey[] = "8f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f";
const char kOtherKey[] = "1f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f";

typedef std::tuple<int, int, long long> Call;
// Every progress call in order; tests that count calls clear it before each pack or unpack.
std::vector<Call> g_calls;
void recordProgress(int index, int count, long long bytes) { g_calls.emplace_back(index, count, bytes); }
void throwingProgress(int, int, long long) { throw 42; }

std::string md5(const std::string& bytes) {
  if (bytes.empty()) return XMD5::calcHex("");  // the byte form has no digest of nothing
  return XMD5::calcHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()));
}

std::string blobOf(const std::string& bytes, const char* key = kKey) {
  XAES cipher(key);
  return blobOf(&cipher, bytes);
}

// A one-character string holding NUL; a "\0" literal would convert to an empty string, so header
// terminators are built this way.
std::string nul() { return std::string(1, '\0'); }

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    Packer::setProgressCallback(recordProgress);
  }
  void TearDown() override { Packer::setProgressCallback(nullptr); }
  std::string path(const std::string& name) const { return scratch_.path(name); }
  void put(const std::string& name, const std::string& bytes) const { scratch_.put(name, bytes); }
  std::string get(const std::string& name) const { return scratch_.get(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  struct Outs {
    // -7 and "unset" are values no successful call produces, so a test can see that a failed call
    // wrote none of the outs.
    long long inSize = -7;
    std::string inMd5 = "unset";
    long long outSize = -7;
    std::string outMd5 = "unset";
  };
  std::string pack(Packer& packer, const std::string& from, const std::string& to, Outs* outs,
                   const std::string& key = kKey) {
    return packer.pack(path(from), path(to), SECRET_TEXT(key), &outs->inSize, &outs->inMd5, &outs->outSize,
                       &outs->outMd5);
  }
  // Unpacks with a default-size packer whatever chunk size packed the file, so the reader must
  // take every size from the file itself.
  std::string unpack(const std::string& from, const std::string& to, Outs* outs,
                     const std::string& key = kKey) {
    Packer packer;
    return packer.unpack(path(from), path(to), SECRET_TEXT(key), &outs->inSize, &outs->inMd5, &outs->outSize,
                         &outs->outMd5);
  }
  // Unpacks a crafted file and expects the result text, with nothing left
  // behind but the input when it fails.
  void expectUnpack(const std::string& packed, const std::string& result, const char* what) {
    put("in", packed);
    Outs outs;
    EXPECT_EQ(unpack("in", "out", &outs), result) << what;
    if (!result.empty()) {
      EXPECT_EQ(entries(), std::vector<std::string>{"in"}) << what;
      EXPECT_EQ(outs.inSize, -7) << what;  // outs untouched
    }
    // Frees the output name after a successful case; otherwise the next unpack would be refused
    // because the file already exists.
    unlink(path("out").c_str());
  }

  TestTempDir scratch_{"kezpacker"};
  // Declared after scratch_ so that it binds to a member already built, since members are
  // initialized in declaration order.
  const std::string& dir_ = scratch_.dir;
};

// Runs with chunks enough to be worked on threads, at the machine's count.
class ThreadedPackerTest : public PackerTest {};

TEST_F(ThreadedPackerTest, RoundTripsAtTheSizesThatMatter) {
  const uint64_t chunk = 1000;
  // A plain text whose zlib stream is a whole number of AES blocks, so its
  // blob has no stolen tail.
  std::string wholeBlocks;
  // Tries noise lengths from 100 upward until the zlib stream's size is a multiple of 16, giving a
  // blob with no partial final block.
  for (size_t n = 100;; ++n) {
    wholeBlocks = chunkTestNoise(n, 7);
    if (zlibCompress(wholeBlocks).size() % 16 == 0) break;
  }
  const struct {
    const char* what;
    std::string plain;
    int chunks;
  } cases[] = {
      {"empty", "", 1},
      {"one byte", "x", 1},
      {"stream under 16 bytes", "aaaaaaaa", 1},
      {"stream of whole blocks", wholeBlocks, 1},
      {"chunk size - 1", chunkTestText(chunk - 1), 1},
      {"chunk size", chunkTestText(chunk), 1},
      {"chunk size + 1", chunkTestText(chunk + 1), 2},
      {"incompressible, two chunks", chunkTestNoise(2 * chunk, 3), 2},
      {"many chunks", chunkTestText(60 * chunk - 17), 60},
  };
  // Confirms the short case really has a stream under one 16-byte block, or that case would test
  // nothing new.
  ASSERT_LT(zlibCompress("aaaaaaaa").size(), 16u);
  for (const auto& c : cases) {
    put("plain", c.plain);
    Packer packer(chunk);
    Outs packed;
    g_calls.clear();
    ASSERT_EQ(pack(packer, "plain", "packed", &packed), "") << c.what;
    const std::string file = get("packed");
    EXPECT_EQ(packed.inSize, static_cast<long long>(c.plain.size())) << c.what;
    EXPECT_EQ(packed.inMd5, md5(c.plain)) << c.what;
    EXPECT_EQ(packed.outSize, static_cast<long long>(file.size())) << c.what;
    EXPECT_EQ(packed.outMd5, md5(file)) << c.what;
    // Packing makes one progress call per chunk: 1 for the unchunked form, 60 for the many-chunk
    // case.
    ASSERT_EQ(g_calls.size(), static_cast<size_t>(c.chunks)) << c.what;
    // Unchunked packing reports a count of 0 and chunked packing the real count; the last call's
    // byte total is the whole output file.
    EXPECT_EQ(std::get<1>(g_calls.back()), c.chunks > 1 ? c.chunks : 0) << c.what;
    EXPECT_EQ(std::get<2>(g_calls.back()), static_cast<long long>(file.size())) << c.what;
    if (c.chunks == 1) {
      // The file size is the zlib stream's size plus 16, the blob's vector, so nothing else can be
      // in the file.
      EXPECT_EQ(file.size(), zlibCompress(c.plain).size() + 16) << c.what;  // one bare blob
    } else {
      EXPECT_EQ(file[0], '[') << c.what;
    }

    Outs unpacked;
    g_calls.clear();
    ASSERT_EQ(unpack("packed", "back", &unpacked), "") << c.what;
    EXPECT_EQ(get("back"), c.plain) << c.what;
    EXPECT_EQ(unpacked.inSize, static_cast<long long>(file.size())) << c.what;
    EXPECT_EQ(unpacked.inMd5, md5(file)) << c.what;
    EXPECT_EQ(unpacked.outSize, static_cast<long long>(c.plain.size())) << c.what;
    EXPECT_EQ(unpacked.outMd5, md5(c.plain)) << c.what;
    ASSERT_EQ(g_calls.size(), static_cast<size_t>(c.chunks)) << c.what;
    for (size_t i = 0; i < g_calls.size(); ++i) {
      EXPECT_EQ(std::get<0>(g_calls[i]), static_cast<int>(i)) << c.what;
      EXPECT_EQ(std::get<1>(g_calls[i]), c.chunks > 1 ? c.chunks : 0) << c.what;
      // When unpacking, the byte total is the plain bytes written so far: with chunk 1000 and 1001
      // plain bytes the calls report 1000 and then 1001.
      const long long written = std::min<long long>((i + 1) * chunk, c.plain.size());
      EXPECT_EQ(std::get<2>(g_calls[i]), written) << c.what;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"back", "packed", "plain"})) << c.what;
    for (const char* name : {"plain", "packed", "back"}) unlink(path(name).c_str());
  }
}

// True when text is a date-time text: YYYY-MM-DDTHH:MM:SS.
bool isDateTimeText(const std::string& text) {
  // Each 'd' in the shape stands for one decimal digit and every other character must match
  // exactly; a text of any other length fails at once.
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

TEST_F(ThreadedPackerTest, ChunkedLayoutHasTheHeadersOfTheLayout) {
  const std::string plain = chunkTestText(2500);
  put("plain", plain);
  Packer packer(1000);
  Outs outs;
  ASSERT_EQ(pack(packer, "plain", "packed", &outs), "");
  const std::string file = get("packed");
  // Every chunk header ends with its packed body size; the loop checks the fixed start, then reads
  // the size to skip the body that follows the header's NUL.
  const std::string sizeKey = "&i#chunk_size_pack=";
  // The digit after '[' equals the number of &-separated members, 5 in the first header and 3 in
  // the others; the letter before '#' is the member's type.
  const std::string expected[] = {
      "[5&i#chunk_count=3&l#total_size_raw=2500&i#chunk_part=0&i#chunk_size_raw=1000",
      "[3&i#chunk_part=1&i#chunk_size_raw=1000",
      "[3&i#chunk_part=2&i#chunk_size_raw=500",
  };
  size_t position = 0;
  for (const std::string& start : expected) {
    const size_t end = file.find('\0', position);
    ASSERT_NE(end, std::string::npos);
    const std::string header = file.substr(position, end - position);
    ASSERT_EQ(header.substr(0, start.size() + sizeKey.size()), start + sizeKey) << header;
    const std::string size = header.substr(start.size() + sizeKey.size());
    ASSERT_EQ(size.back(), ']') << header;
    // Parsing and printing again must give the same text, so the size has no leading zeros, sign
    // or stray characters before ']'.
    const size_t body = std::stoul(size.substr(0, size.size() - 1));
    EXPECT_EQ(std::to_string(body) + "]", size) << header;
    position = end + 1 + body;
  }
  const std::string terminal = file.substr(position);
  const std::string prefix = "[1&t#time_packed=";
  ASSERT_EQ(terminal.substr(0, prefix.size()), prefix);
  // At least ']' and the NUL must follow the prefix, or the length computed below would wrap
  // around.
  ASSERT_GE(terminal.size(), prefix.size() + 2);
  EXPECT_TRUE(isDateTimeText(terminal.substr(prefix.size(), terminal.size() - prefix.size() - 2)))
      << terminal;
  EXPECT_EQ(terminal.substr(terminal.size() - 2), std::string("]") + nul());
  // The last call is for chunk index 2 of 3 and counts the whole file, terminal header included.
  EXPECT_EQ(g_calls.back(), Call(2, 3, static_cast<long long>(file.size())));
}

// A chunked file assembled from header texts and bodies, for the reader's
// checks. Bodies are true blobs of zlib streams unless a case says otherwise.
struct Crafted {
  std::string bytes;
  Crafted& header(const std::string& text) {
    bytes += text + nul();
    return *this;
  }
  Crafted& body(const std::string& blob) {
    bytes += blob;
    return *this;
  }
};

TEST_F(PackerTest, ReaderRefusesWhatTheLayoutDoesNotAllow) {
  // Two true chunk bodies of 100 and 50 plain bytes; pa and pb are their packed sizes as the
  // headers must state them.
  const std::string a = blobOf(zlibCompress(chunkTestText(100, 1)));
  const std::string b = blobOf(zlibCompress(chunkTestText(50, 2)));
  const std::string pa = std::to_string(a.size());
  const std::string pb = std::to_string(b.size());
  const std::string first =
      "[5&i#chunk_count=2&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_raw=100&i#chunk_size_"
      "pack=" +
      pa + "]";
  const std::string second = "[3&i#chunk_part=1&i#chunk_size_raw=50&i#chunk_size_pack=" + pb + "]";
  const std::string terminal = "[1&t#time_packed=2018-03-14T14:21:31]";
  // two() builds a complete two-chunk file around two given headers; one() builds just a first
  // header and body, enough for cases refused at the first header.
  auto two = [&](const std::string& h0, const std::string& h1) {
    return Crafted().header(h0).body(a).header(h1).body(b).header(terminal).bytes;
  };
  auto one = [&](const std::string& h0) { return Crafted().header(h0).body(a).bytes; };
  // The chunk members of a first header, appended to cases that vary only the file-level members.
  const std::string chunkTail =
      "&i#chunk_part=0&i#chunk_size_raw=100&i#chunk_size_pack=" + pa + "]";

  // Each case changes one thing against "well formed" and names the exact error text, which
  // expectUnpack checks along with the folder and the outs.
  const struct {
    const char* what;
    std::string file;
    std::string result;
  } cases[] = {
      {"well formed", two(first, second), ""},
      {"extra members ignored",
       two(first, "[4&s#note=x&i#chunk_part=1&i#chunk_size_raw=50&i#chunk_size_pack=" + pb + "]"),
       ""},
      {"no chunk_count", one("[4&l#total_size_raw=150" + chunkTail), "no chunk_count"},
      {"chunk_count of another type",
       one("[5&s#chunk_count=2&l#total_size_raw=150" + chunkTail), "no chunk_count"},
      {"no total_size_raw", one("[4&i#chunk_count=2" + chunkTail), "no total_size_raw"},
      {"total_size_raw as int", one("[5&i#chunk_count=2&i#total_size_raw=150" + chunkTail),
       "no total_size_raw"},
      {"chunk_count 0", one("[5&i#chunk_count=0&l#total_size_raw=150" + chunkTail),
       "bad chunk_count"},
      {"negative total", one("[5&i#chunk_count=2&l#total_size_raw=-1" + chunkTail),
       "bad total_size_raw"},
      {"more chunks than the file holds",
       one("[5&i#chunk_count=2147483647&l#total_size_raw=150" + chunkTail), "bad chunk_count"},
      {"no chunk_part",
       one("[4&i#chunk_count=2&l#total_size_raw=150&i#chunk_size_raw=100&i#chunk_size_pack=" + pa +
           "]"),
       "no chunk_part"},
      {"no chunk_size_raw",
       one("[4&i#chunk_count=2&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_pack=" + pa + "]"),
       "no chunk_size_raw"},
      {"no chunk_size_pack",
       one("[4&i#chunk_count=2&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_raw=100]"),
       "no chunk_size_pack"},
      {"negative raw size",
       one("[5&i#chunk_count=2&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_raw=-1&i#chunk_"
           "size_pack=" +
           pa + "]"),
       "bad chunk_size_raw"},
      {"negative packed size",
       one("[5&i#chunk_count=2&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_raw=100&i#chunk_"
           "size_pack=-5]"),
       "bad chunk_size_pack"},
      {"chunk_part = chunk_count",
       two(first, "[3&i#chunk_part=2&i#chunk_size_raw=50&i#chunk_size_pack=" + pb + "]"),
       "bad chunk_part"},
      {"chunk_part skips one",
       Crafted()
           .header(
               "[5&i#chunk_count=3&l#total_size_raw=150&i#chunk_part=0&i#chunk_size_raw=100&i#"
               "chunk_size_pack=" +
               pa + "]")
           .body(a)
           .header("[3&i#chunk_part=2&i#chunk_size_raw=50&i#chunk_size_pack=" + pb + "]")
           .body(b)
           .bytes,
       "unexpected chunk_part"},
      {"a third chunk where the count is 2",
       Crafted()
           .header(first)
           .body(a)
           .header(second)
           .body(b)
           .header("[3&i#chunk_part=2&i#chunk_size_raw=50&i#chunk_size_pack=" + pb + "]")
           .body(b)
           .bytes,
       "no time_packed"},
      {"raw size one short",
       two(first, "[3&i#chunk_part=1&i#chunk_size_raw=49&i#chunk_size_pack=" + pb + "]"),
       "raw chunk size mismatch"},
      {"raw size one long",
       two(first, "[3&i#chunk_part=1&i#chunk_size_raw=51&i#chunk_size_pack=" + pb + "]"),
       "raw chunk size mismatch"},
      {"body longer than the file",
       two(first, "[3&i#chunk_part=1&i#chunk_size_raw=50&i#chunk_size_pack=99999999]"),
       "failed to read from file"},
      {"raw size far beyond what the body holds",
       two(first, "[3&i#chunk_part=1&i#chunk_size_raw=2000000000&i#chunk_size_pack=" + pb + "]"),
       "raw chunk size mismatch"},
      {"packed size too small", two(first, "[3&i#chunk_part=1&i#chunk_size_raw=50&i#chunk_size_pack=10]"),
       "failed to decrypt data - "},
      {"terminal header missing", Crafted().header(first).body(a).header(second).body(b).bytes,
       "missing metadata"},
      {"terminal time not a date-time",
       Crafted().header(first).body(a).header(second).body(b).header("[1&t#time_packed=x]").bytes,
       "missing metadata"},
      {"terminal time of another type",
       Crafted().header(first).body(a).header(second).body(b).header("[1&s#time_packed=x]").bytes,
       "no time_packed"},
      {"byte after the terminal header", two(first, second) + "x", "internal error [kezpack:478]"},
      {"body under another key",
       Crafted()
           .header(first)
           .body(blobOf(zlibCompress(chunkTestText(100, 1)), kOtherKey))
           .header(second)
           .body(b)
           .header(terminal)
           .bytes,
       "failed to get uncompressed data - uncompression failed"},
  };
  // A member of the wrong type is reported as missing. A chunk_count of 2147483647 is bad because
  // the file cannot hold that many chunks. After chunk_count chunks the next header is read as the
  // terminal one, so a third chunk gives "no time_packed".
  for (const auto& c : cases) expectUnpack(c.file, c.result, c.what);
}

TEST_F(PackerTest, UnchunkedFilesHaveNoStructureToCheck) {
  const std::string plain = chunkTestText(300);
  std::string blob = blobOf(zlibCompress(plain));
  std::string flipped = blob;
  // Changes one bit of byte 40, past the 16-byte vector, so the damage surfaces only when the
  // decrypted bytes fail to uncompress.
  flipped[40] ^= 0x20;
  const struct {
    const char* what;
    std::string file;
    std::string result;
  } cases[] = {
      {"empty file", "", "failed to decrypt data - "},
      {"under 16 bytes", "short", "failed to decrypt data - "},
      {"flipped byte", flipped, "failed to get uncompressed data - uncompression failed"},
      {"cut short", blob.substr(0, blob.size() - 3),
       "failed to get uncompressed data - uncompression failed"},
      {"never packed", chunkTestText(500, 9), "failed to get uncompressed data - uncompression failed"},
      {"no NUL in the first 1,025 bytes", "[" + std::string(2000, 'x'),
       "failed to get uncompressed data - uncompression failed"},
  };
  for (const auto& c : cases) expectUnpack(c.file, c.result, c.what);

  // The blob of the zlib stream of no bytes unpacks to an empty file.
  put("in", blobOf(zlibCompress("")));
  Outs outs;
  ASSERT_EQ(unpack("in", "out", &outs), "");
  EXPECT_EQ(get("out"), "");
  EXPECT_EQ(outs.outSize, 0);
  EXPECT_EQ(outs.outMd5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(g_calls, std::vector<Call>{Call(0, 0, 0)});
}

// A blob's first bytes are its vector, in clear: when they look like a header
// the reader has only the tree text to go by.
TEST_F(PackerTest, BlobThatBeginsLikeAHeader) {
  const std::string plain = chunkTestText(400);
  const struct {
    const char* vectorText;  // 16 bytes
    std::string result;
  } cases[] = {
      {"[1&i#a=1x]", ""},            // not tree text: the blob is read whole, once
      {"[0]", ""},                   // an empty tree is no header
      {"[1&i#a=1]", "no chunk_count"},  // a header, and so not an unchunked file
  };
  for (const auto& c : cases) {
    std::string vector(c.vectorText);
    vector.push_back('\0');
    // The text, its NUL and then 'v' padding fill the 16 vector bytes, so the probe finds a
    // NUL-ended text at the file's start.
    vector.resize(16, 'v');
    std::string hex;
    for (unsigned char byte : vector) {
      char two[3];
      snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
    ASSERT_TRUE(XAES::setInitVect(hex));
    const std::string blob = blobOf(zlibCompress(plain));
    XAES::setInitVect(std::string(32, 'z'));  // back to random vectors
    // The blob must begin with the chosen vector in clear, or the case would not put header-like
    // text where the reader probes.
    ASSERT_EQ(blob.substr(0, 16), vector);
    // The first two vectors must unpack, and the third must fail on its missing chunk_count.
    expectUnpack(blob, c.result, c.vectorText);
    if (c.result.empty()) {
      put("in", blob);
      Outs outs;
      ASSERT_EQ(unpack("in", "out", &outs), "");
      EXPECT_EQ(get("out"), plain);
      EXPECT_EQ(outs.inSize, static_cast<long long>(blob.size()));
      EXPECT_EQ(outs.inMd5, md5(blob));  // the probed bytes are not hashed twice
      unlink(path("out").c_str());
    }
  }
}

// The output name is taken, so both calls refuse at once: the old contents stay, the outs keep
// their sentinels and no temporary appears.
TEST_F(PackerTest, ExistingOutputIsRefusedBeforeAnythingIsOpened) {
  put("plain", "data");
  put("plain_bpd", "old");
  Packer packer;
  Outs outs;
  EXPECT_EQ(pack(packer, "plain", "plain_bpd", &outs), "packed file already exists");
  EXPECT_EQ(get("plain_bpd"), "old");
  put("packed", blobOf(zlibCompress("data")));
  put("packed_kez", "old");
  EXPECT_EQ(unpack("packed", "packed_kez", &outs), "plain file already exists");
  EXPECT_EQ(get("packed_kez"), "old");
  EXPECT_EQ(outs.inSize, -7);
  EXPECT_EQ(entries(), (std::vector<std::string>{"packed", "packed_kez", "plain", "plain_bpd"}));
}

TEST_F(PackerTest, RefusalsBeforeTheWork) {
  put("plain", "data");
  Packer packer;
  Outs outs;
  EXPECT_EQ(pack(packer, "missing", "out", &outs), "suspect plain file does not exist");
  EXPECT_EQ(unpack("missing", "out", &outs), "suspect packed file does not exist");
  const std::string shortKey(kKey, 63);
  EXPECT_EQ(pack(packer, "plain", "out", &outs, shortKey), "password is wrong length");
  EXPECT_EQ(unpack("plain", "out", &outs, shortKey), "password is wrong length");
  // The output's folder does not exist, so the temporary beside it cannot be created.
  EXPECT_EQ(packer.pack(path("plain"), dir_ + "/none/out", SECRET_TEXT(kKey), &outs.inSize, &outs.inMd5,
                        &outs.outSize, &outs.outMd5),
            "failed to open packed file");
  // The input is no packed file, yet the open failure is reported, so the output is opened before
  // any input is read.
  EXPECT_EQ(packer.unpack(path("plain"), dir_ + "/none/out", SECRET_TEXT(kKey), &outs.inSize, &outs.inMd5,
                          &outs.outSize, &outs.outMd5),
            "failed to open plain file");
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
}

TEST_F(ThreadedPackerTest, FailuresInTheWorkLeaveNoOutput) {
  put("plain", chunkTestText(3000));
  std::string notHex(kKey);
  // Replacing the last digit with 'x' keeps the length right, so the key passes the length check
  // and fails only when converted to bytes.
  notHex[63] = 'x';
  Packer packer(1000);
  Outs outs;
  EXPECT_EQ(pack(packer, "plain", "out", &outs, notHex),
            "failed to initialize crypto - Fail at XENCODE::hexToBin");
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});

  Packer::setProgressCallback(throwingProgress);
  // A callback that throws stops the run, and neither output nor temporary remains.
  EXPECT_EQ(pack(packer, "plain", "out", &outs), "problem in progress callback");
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
  Packer::setProgressCallback(nullptr);
  ASSERT_EQ(pack(packer, "plain", "packed", &outs), "");
  Packer::setProgressCallback(throwingProgress);
  EXPECT_EQ(unpack("packed", "out", &outs), "problem in progress callback");
  // The throwing callback is still set, yet the crypto error comes back, so the key is set up
  // before any progress call.
  EXPECT_EQ(unpack("packed", "out", &outs, notHex),
            "failed to initialize crypto - Fail at XENCODE::hexToBin");
  EXPECT_EQ(entries(), (std::vector<std::string>{"packed", "plain"}));
}

TEST_F(PackerTest, ChunkSizeRange) {
  Packer packer;
  EXPECT_EQ(packer.getChunksize(), 10485760u);
  EXPECT_FALSE(packer.setChunksize(0));
  EXPECT_FALSE(packer.setChunksize(1073741825));
  EXPECT_EQ(packer.getChunksize(), 10485760u);
  EXPECT_TRUE(packer.setChunksize(1073741824));
  EXPECT_TRUE(packer.setChunksize(1));
  EXPECT_EQ(packer.getChunksize(), 1u);
  // The constructor applies the same range and silently keeps the default outside it.
  EXPECT_EQ(Packer(0).getChunksize(), 10485760u);
  EXPECT_EQ(Packer(1073741825).getChunksize(), 10485760u);
  EXPECT_EQ(Packer(10000000).getChunksize(), 10000000u);
}

TEST_F(PackerTest, ProgressCallbackIsProcessWide) {
  EXPECT_EQ(Packer::progress(1, 2, 3), "");
  EXPECT_EQ(g_calls, std::vector<Call>{Call(1, 2, 3)});
  Packer::setProgressCallback(nullptr);
  // Null installs progressNoop itself rather than leaving a null pointer for progress() to call.
  EXPECT_EQ(Packer::s_progress, &Packer::progressNoop);
  EXPECT_EQ(Packer::progress(1, 2, 3), "");
  Packer::setProgressCallback(throwingProgress);
  // A throw from the callback is caught and turned into the error text.
  EXPECT_EQ(Packer::progress(0, 0, 0), "problem in progress callback");
}

}  // namespace
