/*
 * Tests KIPPER against an outside reference, Python's zlib.compress run through python3, which
 * must be on PATH. The static byte and XBINOB forms are checked for exact output, round trips,
 * empty input and refused arguments. Holder tests cover the set rules, dump layout, every get
 * form, and file reading and writing in both modes. They also check that failures keep held bytes,
 * outputs and existing files as the header promises. Inputs are made deterministically by small
 * linear congruential generators, so each run compresses the same bytes.
 */
#include "kipper.h"
#include "test_temp_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "xbinob.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Text-like bytes that compress well, with some variety.
Bytes compressible(size_t n) {
  // sizeof words - 1 leaves the NUL out of the pick.
  static const char words[] = "participant field coding value instance array ";
  Bytes out(n);
  uint32_t state = 12345;
  for (size_t i = 0; i < n; ++i) {
    // The generator steps only every 97 bytes and shifts the offset into the word list. The result
    // is long repeated runs with some variety, which compress well.
    if (i % 97 == 0) state = state * 1103515245u + 12345u;
    out[i] = static_cast<unsigned char>(words[(i + (state >> 16)) % (sizeof words - 1)]);
  }
  return out;
}

Bytes noise(size_t n) {
  Bytes out(n);
  uint32_t state = 99;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    // The high bits of every step give bytes with little repetition, so compression gains almost
    // nothing.
    out[i] = static_cast<unsigned char>(state >> 16);
  }
  return out;
}

Bytes readFile(const std::string& path) { return TestTempFile::readBytes(path); }

struct TempFile : TestTempFile {
  TempFile() : TestTempFile("kipper_test") {}
};

// Python's zlib.compress(data) at its default level, as an outside
// reference; one interpreter run for all the inputs.
std::vector<Bytes> pythonCompress(const std::vector<Bytes>& inputs) {
  // Each input is written to its own temp file, and the script writes the compressed form beside
  // it under the same path plus ".z".
  std::vector<TempFile> files(inputs.size());
  std::string command =
      "python3 -c \"import sys, zlib\n"
      "for p in sys.argv[1:]: open(p + '.z', 'wb').write(zlib.compress(open(p, 'rb').read()))\"";
  for (size_t i = 0; i < inputs.size(); ++i) {
    files[i].write(inputs[i]);
    command += " " + files[i].path;
  }
  EXPECT_EQ(system(command.c_str()), 0);
  std::vector<Bytes> outputs;
  for (const TempFile& file : files) {
    std::string packed = file.path + ".z";
    outputs.push_back(readFile(packed));
    // The ".z" files are created by the script rather than by TempFile, so they are removed here.
    unlink(packed.c_str());
  }
  return outputs;
}

Bytes pythonCompress(const Bytes& data) { return pythonCompress(std::vector<Bytes>{data})[0]; }

int compressBytes(const Bytes& in, Bytes* out) {
  unsigned char* block = nullptr;
  // Starting at -1 shows whether a success really sets the length.
  int length = -1;
  int status = KIPPER::compress(&block, &length, in.data(), static_cast<int>(in.size()));
  if (status == KIPPER::kSuccess) out->assign(block, block + length);
  free(block);
  return status;
}

int uncompressBytes(const Bytes& in, Bytes* out, bool* nullBlock = nullptr) {
  // A non-null marker tells whether uncompress wrote null on success or left the pointer
  // untouched. The marker must never be freed, which is why free runs only on success.
  unsigned char* block = reinterpret_cast<unsigned char*>(1);
  int length = -1;
  int status = KIPPER::uncompress(&block, &length, in.data(), static_cast<int>(in.size()));
  if (status == KIPPER::kSuccess) {
    if (nullBlock != nullptr) *nullBlock = block == nullptr;
    out->assign(block, block + length);
    free(block);
  }
  return status;
}

TEST(KipperTest, CompressMatchesPythonZlibAndRoundTrips) {
  // 5 MB needs the uncompression block to grow well past 1 MiB.
  const std::vector<Bytes> inputs = {Bytes(), Bytes{'a'}, compressible(1000), compressible(16384),
                                     compressible(16385), compressible(100000), noise(70000),
                                     compressible(1048576), compressible(5000000)};
  const std::vector<Bytes> expected = pythonCompress(inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& data = inputs[i];
    SCOPED_TRACE("size " + std::to_string(data.size()));
    Bytes packed;
    ASSERT_EQ(compressBytes(data, &packed), KIPPER::kSuccess);
    // Byte equality with Python holds only because both use zlib's default level and the same
    // format.
    EXPECT_TRUE(packed == expected[i]);
    Bytes back;
    ASSERT_EQ(uncompressBytes(packed, &back), KIPPER::kSuccess);
    EXPECT_TRUE(back == data);
  }
}

TEST(KipperTest, NoBytesCompressAndComeBackAsNone) {
  unsigned char* block = nullptr;
  int length = -1;
  ASSERT_EQ(KIPPER::compress(&block, &length, nullptr, 0), KIPPER::kSuccess);
  Bytes packed(block, block + length);
  free(block);
  EXPECT_EQ(packed, pythonCompress(Bytes()));
  bool nullBlock = false;
  Bytes back{'x'};
  // back starts non-empty, so its emptiness shows that the assign really ran.
  EXPECT_EQ(uncompressBytes(packed, &back, &nullBlock), KIPPER::kSuccess);
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(nullBlock);
}

TEST(KipperTest, BrokenStreamsAndBadArgumentsAreRefused) {
  Bytes data = compressible(200000);
  Bytes packed;
  ASSERT_EQ(compressBytes(data, &packed), KIPPER::kSuccess);
  Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  Bytes corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  Bytes badChecksum = packed;
  // The last byte belongs to the zlib trailer's Adler-32 checksum, so the data decodes but fails
  // verification.
  badChecksum.back() ^= 1;
  Bytes out;
  for (const Bytes& broken : {truncated, corrupt, badChecksum, Bytes{'n', 'o', 'p', 'e'}}) {
    EXPECT_EQ(uncompressBytes(broken, &out), KIPPER::kUncompressFailed);
  }
  unsigned char* block = nullptr;
  int length = 0;
  // Zero input bytes are not a valid stream, unlike the stream that encodes zero bytes.
  EXPECT_EQ(KIPPER::uncompress(&block, &length, nullptr, 0), KIPPER::kUncompressFailed);
  EXPECT_EQ(KIPPER::compress(&block, &length, nullptr, 5), KIPPER::kNullSource);
  EXPECT_EQ(KIPPER::uncompress(&block, &length, nullptr, 5), KIPPER::kNullSource);
  EXPECT_EQ(KIPPER::compress(&block, &length, data.data(), -1), KIPPER::kBadLength);
  EXPECT_EQ(KIPPER::uncompress(&block, &length, packed.data(), -1), KIPPER::kBadLength);
  EXPECT_EQ(KIPPER::compress(nullptr, &length, data.data(), 5), KIPPER::kNullSource);
  // Every refusal above left block null, showing that outputs are written only on success.
  EXPECT_EQ(block, nullptr);
}

TEST(KipperTest, BinaryObjectForms) {
  Bytes data = compressible(3000);
  XBINOB plain(static_cast<int>(data.size()), data.data());
  XBINOB packed, back;
  ASSERT_EQ(KIPPER::compress(&packed, &plain), KIPPER::kSuccess);
  EXPECT_LT(packed.size(), 3000);
  ASSERT_EQ(KIPPER::uncompress(&back, &packed), KIPPER::kSuccess);
  EXPECT_EQ(Bytes(back.data(), back.data() + back.size()), data);

  // A negative length makes the XBINOB invalid, which the static forms report as kNullSource.
  XBINOB invalid(-1, nullptr);
  EXPECT_FALSE(invalid.isValid());
  EXPECT_EQ(KIPPER::compress(&back, &invalid), KIPPER::kNullSource);
  EXPECT_EQ(KIPPER::uncompress(&back, nullptr), KIPPER::kNullSource);
  EXPECT_EQ(KIPPER::compress(nullptr, &plain), KIPPER::kNullSource);
  XBINOB garbage(4, reinterpret_cast<const unsigned char*>("junk"));
  EXPECT_EQ(KIPPER::uncompress(&back, &garbage), KIPPER::kUncompressFailed);
  // The value 3000 comes from the earlier successful uncompress, and none of the refused calls
  // replaced it.
  EXPECT_EQ(back.size(), 3000);  // unchanged by the failures
}

TEST(KipperTest, SetRulesAndStatus) {
  KIPPER holder;
  EXPECT_EQ(holder.getStatus(), KIPPER::kNotSet);
  EXPECT_FALSE(holder.isValid());
  EXPECT_EQ(holder.getDigest(), "(null)");
  EXPECT_EQ(holder.getDump(), "(null)");

  EXPECT_TRUE(holder.setUData(reinterpret_cast<const unsigned char*>("abc"), 3));
  // The digest of "abc" proves the three bytes were held without a NUL.
  EXPECT_EQ(holder.getDigest(), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321 "abc"

  // Refusals leave what is held.
  EXPECT_FALSE(holder.setUData(static_cast<const unsigned char*>(nullptr), 3));
  EXPECT_EQ(holder.getStatus(), KIPPER::kNullSource);
  EXPECT_FALSE(holder.setUData(static_cast<const unsigned char*>(nullptr), 0));
  EXPECT_EQ(holder.getStatus(), KIPPER::kNullSource);
  EXPECT_FALSE(holder.setCData(static_cast<const char*>(nullptr)));
  EXPECT_EQ(holder.getStatus(), KIPPER::kNullSource);
  EXPECT_FALSE(holder.setUData(reinterpret_cast<const unsigned char*>("x"), 0));
  EXPECT_EQ(holder.getStatus(), KIPPER::kBadLength);
  EXPECT_FALSE(holder.setUData(reinterpret_cast<const unsigned char*>("x"), -4));
  EXPECT_EQ(holder.getStatus(), KIPPER::kBadLength);
  EXPECT_FALSE(holder.setUData(std::string()));
  EXPECT_EQ(holder.getStatus(), KIPPER::kBadLength);
  EXPECT_FALSE(holder.setCData(Bytes()));
  // The digest still matches "abc", showing that none of the refused sets touched the held bytes.
  EXPECT_EQ(holder.getDigest(), "900150983cd24fb0d6963f7d28e17f72");

  // The C string "" is one NUL byte; text and vector forms hold their bytes.
  EXPECT_TRUE(holder.setUData(""));
  // The C-string form counts the terminator, so "" holds one zero byte.
  EXPECT_EQ(holder.getDump(), "00 \n");
  EXPECT_TRUE(holder.setCData(std::string("a\0b", 3)));
  EXPECT_EQ(holder.getDump(), "61 00 62 \n");
  EXPECT_TRUE(holder.setUData(Bytes{0xff, 0x10}));
  EXPECT_EQ(holder.getDump(), "ff 10 \n");
  // mySetStatus stores any value, even one outside the code list.
  holder.mySetStatus(42);
  EXPECT_EQ(holder.getStatus(), 42);
}

TEST(KipperTest, DumpBreaksLinesAfter26Bytes) {
  KIPPER holder;
  Bytes bytes(27);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  ASSERT_TRUE(holder.setUData(bytes));
  std::string expected;
  for (int i = 0; i < 26; ++i) {
    char group[4];
    snprintf(group, sizeof group, "%02x ", i);
    expected += group;
  }
  // Byte 26 is 0x1a and starts a second row after the newline that follows the 26th byte.
  expected += "\n1a \n";
  EXPECT_EQ(holder.getDump(), expected);
  bytes.pop_back();
  ASSERT_TRUE(holder.setUData(bytes));
  // Exactly 26 bytes end in one newline, not a row break plus a final newline.
  EXPECT_EQ(holder.getDump(), expected.substr(0, 26 * 3 + 1));  // no doubled newline
}

TEST(KipperTest, GetFormsGiveTheSameBytesEachWay) {
  Bytes data = compressible(50000);
  KIPPER holder;
  ASSERT_TRUE(holder.setUData(data));
  std::string packedText;
  Bytes packedVector;
  char* packedSz = nullptr;
  unsigned char* packedBlock = nullptr;
  int packedLength = 0;
  ASSERT_TRUE(holder.getCData(&packedText));
  ASSERT_TRUE(holder.getCData(&packedVector));
  ASSERT_TRUE(holder.getCData(&packedSz));
  ASSERT_TRUE(holder.getCData(&packedBlock, &packedLength));
  EXPECT_EQ(packedVector, pythonCompress(data));
  EXPECT_EQ(Bytes(packedText.begin(), packedText.end()), packedVector);
  ASSERT_EQ(packedLength, static_cast<int>(packedVector.size()));
  EXPECT_EQ(memcmp(packedBlock, packedVector.data(), packedVector.size()), 0);
  EXPECT_EQ(memcmp(packedSz, packedVector.data(), packedVector.size()), 0);
  // The C-string form puts a NUL one byte past the reported length.
  EXPECT_EQ(packedSz[packedLength], '\0');
  free(packedSz);
  free(packedBlock);

  KIPPER other;
  // Compressed bytes may contain zeros, and the std::string form carries them all.
  ASSERT_TRUE(other.setCData(packedText));
  Bytes back;
  std::string backText;
  char* backSz = nullptr;
  ASSERT_TRUE(other.getUData(&back));
  ASSERT_TRUE(other.getUData(&backText));
  ASSERT_TRUE(other.getUData(&backSz));
  EXPECT_TRUE(back == data);
  EXPECT_EQ(backText, std::string(data.begin(), data.end()));
  EXPECT_EQ(backSz[data.size()], '\0');
  free(backSz);

  // A failed get keeps the held bytes and leaves the outputs alone.
  std::string untouched = "keep";
  ASSERT_TRUE(holder.getDigest() != "(null)");
  // The holder's bytes are not a zlib stream, so uncompressing fails. The status records why, and
  // the output keeps "keep".
  EXPECT_FALSE(holder.getUData(&untouched));
  EXPECT_EQ(holder.getStatus(), KIPPER::kUncompressFailed);
  EXPECT_EQ(untouched, "keep");
  // The same held bytes still compress, so a failed get does not alter them.
  EXPECT_TRUE(holder.getCData(&untouched));
}

TEST(KipperTest, StreamOfNoBytesUncompressesToNothing) {
  KIPPER holder;
  Bytes packed = pythonCompress(Bytes());
  ASSERT_TRUE(holder.setCData(packed));
  std::string text = "old";
  ASSERT_TRUE(holder.getUData(&text));
  EXPECT_EQ(text, "");
  char* sz = nullptr;
  ASSERT_TRUE(holder.getUData(&sz));
  EXPECT_STREQ(sz, "");
  free(sz);
  TempFile file;
  file.write(Bytes{'o', 'l', 'd'});
  // Writing zero bytes succeeds and still truncates the file. That is why the old three bytes are
  // gone.
  EXPECT_TRUE(holder.writeUFile(file.path, true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kSuccess);
  EXPECT_TRUE(file.read().empty());
}

TEST(KipperTest, FilesRoundTripInBothModes) {
  Bytes data = compressible(3000000);  // read in many growing steps
  // Text mode is run as well. On POSIX it applies no newline translation, so both modes must give
  // identical bytes.
  for (bool binary : {true, false}) {
    KIPPER holder;
    TempFile plain, packed, back;
    plain.write(data);
    ASSERT_TRUE(holder.readUFile(plain.path, binary));
    ASSERT_TRUE(holder.writeCFile(packed.path, binary));
    // The 3,000,000-byte read goes through the path form, and the compressed file must match
    // Python's output byte for byte.
    EXPECT_TRUE(packed.read() == pythonCompress(data));
    KIPPER reader;
    ASSERT_TRUE(reader.readCFile(packed.path, binary));
    ASSERT_TRUE(reader.writeUFile(back.path, binary));
    EXPECT_TRUE(back.read() == data);

    FILE* stream = fopen(back.path.c_str(), "wb");
    ASSERT_TRUE(reader.writeUFile(stream));
    fclose(stream);
    EXPECT_TRUE(back.read() == data);
    stream = fopen(packed.path.c_str(), "rb");
    // A read from an open stream replaces what the holder had with the compressed bytes again.
    ASSERT_TRUE(reader.readUFile(stream));
    fclose(stream);
    stream = fopen(back.path.c_str(), "wb");
    ASSERT_TRUE(reader.writeUFile(stream));
    fclose(stream);
    EXPECT_TRUE(back.read() == data);
  }
}

TEST(KipperTest, EmptyFileIsReadAsNoBytes) {
  TempFile empty, out;
  empty.write(Bytes());
  KIPPER holder;
  ASSERT_TRUE(holder.setUData("previous"));
  ASSERT_TRUE(holder.readUFile(empty.path, true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kSuccess);
  // An empty file leaves nothing held, so the digest reads "(null)" even though the status is
  // success.
  EXPECT_EQ(holder.getDigest(), "(null)");
  // No bytes compress like any others and come back as none.
  ASSERT_TRUE(holder.writeCFile(out.path, true));
  KIPPER reader;
  ASSERT_TRUE(reader.readCFile(out.path, true));
  Bytes back{'x'};
  ASSERT_TRUE(reader.getUData(&back));
  EXPECT_TRUE(back.empty());
}

TEST(KipperTest, FailedWorkLeavesAnExistingFileAlone) {
  TempFile target;
  Bytes previous{'k', 'e', 'e', 'p'};
  target.write(previous);
  KIPPER holder;
  ASSERT_TRUE(holder.setUData("not a zlib stream"));
  // The uncompression fails before any fopen, so the file keeps its four bytes.
  EXPECT_FALSE(holder.writeUFile(target.path, true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kUncompressFailed);
  EXPECT_EQ(target.read(), previous);

  // An output that cannot be opened: status 4 after successful work.
  EXPECT_FALSE(holder.writeCFile("/nonexistent-dir/out.z", true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  // The transform fails before any fopen, so the status names the uncompression failure, not the
  // path.
  EXPECT_FALSE(holder.writeUFile("/nonexistent-dir/out.z", true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kUncompressFailed);
}

TEST(KipperTest, StreamFailuresAreFileErrors) {
  KIPPER holder;
  ASSERT_TRUE(holder.setUData("some bytes"));
  EXPECT_FALSE(holder.writeCFile(static_cast<FILE*>(nullptr)));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);

  FILE* full = fopen("/dev/full", "wb");
  if (full != nullptr) {
    // Unbuffered, the first fwrite itself fails with a write error.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(holder.writeCFile(full));
    EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
    fclose(full);
    // Buffered, the write succeeds and the failing close reports it.
    EXPECT_FALSE(holder.writeCFile("/dev/full", true));
    EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  }

  // Every failed read leaves the holder empty.
  EXPECT_FALSE(holder.readUFile(static_cast<FILE*>(nullptr)));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  EXPECT_EQ(holder.getDigest(), "(null)");
  ASSERT_TRUE(holder.setUData("again"));
  EXPECT_FALSE(holder.readCFile("/nonexistent-dir/in.z", true));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  EXPECT_EQ(holder.getDigest(), "(null)");
  ASSERT_TRUE(holder.setUData("again"));
  TempFile target;
  FILE* writeOnly = fopen(target.path.c_str(), "wb");
  // fstat succeeds on a write-only stream, so the failure comes from the read itself.
  EXPECT_FALSE(holder.readUFile(writeOnly));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  EXPECT_EQ(holder.getDigest(), "(null)");
  fclose(writeOnly);
  // A stream without a descriptor cannot be sized.
  char memory[] = "in memory";
  // fmemopen streams have no file descriptor, so fileno fails and myFilesize reports the stream as
  // unsized.
  FILE* unsized = fmemopen(memory, sizeof memory, "rb");
  ASSERT_NE(unsized, nullptr);
  EXPECT_FALSE(holder.readUFile(unsized));
  EXPECT_EQ(holder.getStatus(), KIPPER::kFileError);
  fclose(unsized);
}

}  // namespace
