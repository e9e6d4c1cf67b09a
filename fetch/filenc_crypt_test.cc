// Packing and unpacking under a file's password, in buffers and binary
// objects. tests/test_filenc.py opens the containers with Python's zlib and
// python3-cryptography.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comcrypt.h"
#include "filenc.h"
#include "filenc_internal.h"
#include "xbinob.h"
#include "xmd5.h"

namespace {

// Views the text's own bytes as unsigned, without a copy; valid while the text lives.
const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

XBINOB objectOf(const std::string& bytes) {
  return XBINOB(static_cast<int>(bytes.size()), bytesOf(bytes));
}

// An empty object gives the empty text before data() is read.
std::string textOf(const XBINOB& object) {
  if (object.empty()) return "";
  return std::string(reinterpret_cast<const char*>(object.data()),
                     static_cast<size_t>(object.size()));
}

// The defaults -2 and "unset" differ from anything a call writes, so a test can see which fields a
// call set.
struct Result {
  std::string text;
  std::string bytes;
  long long length = -2;
  std::string outMd5 = "unset";
  std::string inMd5 = "unset";
  bool handedOut = false;
};

// Runs the buffer form of packing or unpacking and copies out whatever block it hands back.
Result inBuffers(bool pack, const std::string& name, const std::string& data) {
  Result r;
  // Starts at a non-null address that is no malloc'd block, so handedOut and free below depend on
  // run having set it to null before the container runs.
  unsigned char* out = reinterpret_cast<unsigned char*>(&r);
  const long long n = static_cast<long long>(data.size());
  r.text = pack ? FILER_ENC::comcrypt(name, &out, &r.length, &r.outMd5, bytesOf(data), n, &r.inMd5)
                : FILER_ENC::uncomcrypt(name, &out, &r.length, &r.outMd5, bytesOf(data), n,
                                        &r.inMd5);
  r.handedOut = out != nullptr;
  // The block is the caller's; it is copied, then freed.
  if (out != nullptr) r.bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(r.length));
  free(out);
  return r;
}

// The object form; out starts empty, and whatever the call leaves there is read back.
Result inObjects(bool pack, const std::string& name, const XBINOB& in) {
  Result r;
  XBINOB out;
  r.text = pack ? FILER_ENC::comcrypt(name, &out, &r.outMd5, &in, &r.inMd5)
                : FILER_ENC::uncomcrypt(name, &out, &r.outMd5, &in, &r.inMd5);
  r.bytes = textOf(out);
  r.length = out.size();
  return r;
}

// The expected digest: the calls report an empty digest for zero bytes, a hex MD5 otherwise.
std::string md5OrEmpty(const std::string& bytes) {
  return bytes.empty() ? "" : XMD5::calcHex(bytesOf(bytes), static_cast<int>(bytes.size()));
}

// Small chunks for the test, the process-wide default back afterwards.
class FilerEncCryptThreaded : public ::testing::Test {
 protected:
  // chunk_size_default is process-wide. saved_ is taken when the fixture is built, before SetUp,
  // so TearDown also undoes the value 20 that a test sets.
  void SetUp() override { COMCRYPT::chunk_size_default = 1000; }
  void TearDown() override { COMCRYPT::chunk_size_default = saved_; }

 private:
  const int saved_ = COMCRYPT::chunk_size_default;
};

// Sizes 0, 1, 1000 and at least 3500: 1000 fits exactly one chunk of 1000 and stays unchunked,
// while 3500 spans four chunks.
TEST_F(FilerEncCryptThreaded, RoundTripsInBothForms) {
  std::string text;
  // Lines such as "[2&i#eid=0&s#x=y]\n" are added until the text reaches 3500 bytes.
  for (int i = 0; text.size() < 3500; ++i) text += "[2&i#eid=" + std::to_string(i) + "&s#x=y]\n";
  const std::string cases[] = {"", "x", text.substr(0, 1000), text};
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.size());
    const Result packed = inBuffers(true, "3_0_12_data.csv", plain);
    ASSERT_EQ(packed.text, "");
    EXPECT_EQ(packed.inMd5, md5OrEmpty(plain));
    EXPECT_EQ(packed.outMd5, md5OrEmpty(packed.bytes));
    // Chunked exactly when there is more than a chunk's worth.
    EXPECT_EQ(packed.bytes.rfind("[5&", 0) == 0, plain.size() > 1000);

    const Result unpacked = inBuffers(false, "3_0_12_data.csv", packed.bytes);
    ASSERT_EQ(unpacked.text, "");
    EXPECT_EQ(unpacked.bytes, plain);
    EXPECT_EQ(unpacked.length, static_cast<long long>(plain.size()));
    // The two digests swap roles: what packing produced is what unpacking read.
    EXPECT_EQ(unpacked.inMd5, packed.outMd5);
    EXPECT_EQ(unpacked.outMd5, packed.inMd5);

    // The object forms read the same containers.
    const Result packedObject = inObjects(true, "3_0_12_data.csv", objectOf(plain));
    ASSERT_EQ(packedObject.text, "");
    // Only the input digests are compared, not the containers' bytes.
    EXPECT_EQ(packedObject.inMd5, packed.inMd5);
    const Result unpackedObject = inObjects(false, "3_0_12_data.csv", objectOf(packed.bytes));
    ASSERT_EQ(unpackedObject.text, "");
    EXPECT_EQ(unpackedObject.bytes, plain);
    EXPECT_EQ(inObjects(false, "3_0_12_data.csv", objectOf(packedObject.bytes)).bytes, plain);

    // Another name is another password.
    EXPECT_EQ(inBuffers(false, "4_0_12_data.csv", packed.bytes).text.rfind(
                  "comcrypt unpack failure: ", 0), 0u);
  }
}

// Both an empty object and a cleared one go in as zero bytes at a non-null address, which the
// container packs.
TEST_F(FilerEncCryptThreaded, ObjectsWithoutBytesPackLikeNoBytes) {
  XBINOB cleared;
  cleared.clear();  // no content at all
  for (const XBINOB& empty : {XBINOB(), cleared}) {
    const Result packed = inObjects(true, "a", empty);
    ASSERT_EQ(packed.text, "");
    EXPECT_EQ(packed.inMd5, "");
    EXPECT_EQ(packed.bytes.size(), 16u + 8u);  // the blob of an empty zlib stream
    const Result unpacked = inObjects(false, "a", objectOf(packed.bytes));
    EXPECT_EQ(unpacked.text, "");
    EXPECT_EQ(unpacked.length, 0);
  }
}

// Chunks of 20 make the 50-byte input chunked, so that its header records total_size_raw=50.
TEST_F(FilerEncCryptThreaded, FailuresHandNothingOut) {
  COMCRYPT::chunk_size_default = 20;
  const std::string plain(50, 'p');
  std::string lying = inBuffers(true, "f", plain).bytes;
  const size_t total = lying.find("total_size_raw=50");
  ASSERT_NE(total, std::string::npos);
  // "total_size_raw=" is 15 characters, so index 16 is the '0' of "50", which becomes "51": one
  // byte more than is delivered.
  lying[total + 16] = '1';

  // The buffer form delivers the bytes with the warning.
  const Result warned = inBuffers(false, "f", lying);
  EXPECT_EQ(warned.text, "comcrypt unpack failure: warning : original size mis-match");
  EXPECT_EQ(warned.bytes, plain);

  // The object form keeps what it held (and frees the block, which the
  // leak checker of the sanitizer build sees).
  const XBINOB kept(4, bytesOf("kept"));
  struct Case {
    const char* what;
    std::string container;
    const char* text;
  } cases[] = {
      {"size that lies", lying, "comcrypt unpack failure: warning : original size mis-match"},
      {"not a container", std::string(40, 'z'), "comcrypt unpack failure: error uncompressing"},
      {"too short for a blob", "abc", "comcrypt unpack failure: aes decrypt failure"},
  };
  // Each case starts from a copy of "kept"; after a failure no block is adopted, so the object
  // must still read "kept".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XBINOB out = kept;
    std::string outMd5, inMd5;
    const XBINOB in = objectOf(c.container);
    const std::string text = FILER_ENC::uncomcrypt("f", &out, &outMd5, &in, &inMd5);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_EQ(textOf(out), "kept");
  }

  // Null arguments are refused by the container, not followed.
  const std::string refused = "comcrypt pack failure: Invalid/NULL pointer arguments";
  std::string md5;
  long long length = 0;
  unsigned char* out = nullptr;
  XBINOB object;
  // run sets *outLength to -1 before the container refuses the null out pointer.
  EXPECT_EQ(FILER_ENC::comcrypt("f", nullptr, &length, &md5, bytesOf(plain), 50, &md5), refused);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(FILER_ENC::comcrypt("f", &out, nullptr, &md5, bytesOf(plain), 50, &md5), refused);
  EXPECT_EQ(FILER_ENC::comcrypt("f", &out, &length, &md5, nullptr, 50, &md5), refused);
  EXPECT_EQ(out, nullptr);
  // A null object out becomes a null block pointer, and a null object in becomes a null input with
  // length 0; the container refuses each of these.
  EXPECT_EQ(FILER_ENC::comcrypt("f", nullptr, &md5, &kept, &md5), refused);
  EXPECT_EQ(FILER_ENC::comcrypt("f", &object, &md5, nullptr, &md5), refused);
  EXPECT_EQ(FILER_ENC::uncomcrypt("f", &object, nullptr, &kept, &md5),
            "comcrypt unpack failure: Invalid/NULL pointer arguments");
  EXPECT_TRUE(object.empty());
}

// adoptOutput refuses any length outside 0 to INT_MAX, e.g. INT_MAX+1 = 2147483648 or -1. It frees
// the block and leaves the object as it was.
TEST(FilerEncAdopt, OutputsTooLongForAnObjectAreFreed) {
  XBINOB out(4, bytesOf("kept"));
  for (long long length : {static_cast<long long>(INT_MAX) + 1, -1LL}) {
    unsigned char* block = static_cast<unsigned char*>(malloc(16));
    EXPECT_EQ(FILER_ENC_INTERNAL::adoptOutput(block, length, &out, "overflow"), "overflow");
    EXPECT_EQ(textOf(out), "kept");
  }
  // A valid length hands the block to the object, so the test does not free it here.
  unsigned char* block = static_cast<unsigned char*>(malloc(3));
  memcpy(block, "new", 3);
  EXPECT_EQ(FILER_ENC_INTERNAL::adoptOutput(block, 3, &out, "overflow"), "");
  EXPECT_EQ(textOf(out), "new");
}

}  // namespace
