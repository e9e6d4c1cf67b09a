// A container read as its bytes arrive: in pieces of any size it comes to
// what COMCRYPT's reading of the whole comes to, stops taking bytes where
// the container or its reading ends, and, told the plain bytes to expect,
// refuses chunks that no writer makes before their bodies come.
#include "container_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "comcrypt.h"
#include "growing_block.h"
#include "xaes.h"

namespace {

const std::string kKey = "6b3f0e9a2c8d4f1b7e5a9c3d0f2b4e6a8c1d3f5b7a9e0c2d4f6b8a1c3e5d7f90";

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string packed(const std::string& plain, int chunkSize) {
  COMCRYPT box(kKey);
  EXPECT_TRUE(box.setChunkSize(chunkSize));
  std::string inputMd5, outputMd5;
  long long length = 0;
  unsigned char* out = nullptr;
  EXPECT_EQ(box.pack(static_cast<long long>(plain.size()), bytesOf(plain), &inputMd5, &length,
                     &out, &outputMd5),
            "");
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  free(out);
  return bytes;
}

struct Reading {
  std::string text, inputMd5, outputMd5, plain;
  CONTAINER_READER::State state = CONTAINER_READER::kReading;
  uint64_t taken = 0;
  bool operator==(const Reading& o) const {
    return text == o.text && inputMd5 == o.inputMd5 && outputMd5 == o.outputMd5 &&
           plain == o.plain;
  }
};

// The data fed in pieces of `piece` bytes until the reader wants no more.
Reading readInPieces(const std::string& data, size_t piece,
                     const CONTAINER_READER::Bounds& bounds = CONTAINER_READER::Bounds()) {
  XAES cipher(kKey);
  GrowingBlock plain;
  Reading r;
  {
    CONTAINER_READER reader(&cipher, &plain, false);
    reader.start(data.size(), bounds);
    for (size_t at = 0; at < data.size(); at += piece) {
      // Each piece is gone once it is fed, as a receive's are.
      std::string copy = data.substr(at, piece);
      const bool more = reader.feed(bytesOf(copy), copy.size());
      copy.assign(copy.size(), '\xee');
      if (!more) break;
    }
    r.state = reader.state();
    r.taken = reader.taken();
    bool chunked = false, sizeWarned = false;
    r.text = reader.finish(&r.inputMd5, &r.outputMd5, &chunked, &sizeWarned);
  }
  if (r.text.empty() || r.text == "warning : original size mis-match") {
    r.plain.assign(reinterpret_cast<const char*>(plain.data()), plain.used());
  }
  return r;
}

Reading readWhole(const std::string& data) {
  COMCRYPT box(kKey);
  Reading r;
  long long length = 0;
  unsigned char* out = nullptr;
  r.text = box.unpack(static_cast<long long>(data.size()), bytesOf(data), &r.inputMd5, &length,
                      &out, &r.outputMd5);
  if (out != nullptr) r.plain.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  free(out);
  if (!r.text.empty() && r.text != "warning : original size mis-match") r.outputMd5.clear();
  return r;
}

TEST(ContainerReaderThreaded, InPiecesOfAnySizeAsWhole) {
  const std::string text = chunkTestText(30000, 2);
  const std::string noise = chunkTestNoise(5000, 3);
  std::vector<std::pair<std::string, std::string>> containers = {
      {"a blob", packed(text, 100000)},
      {"a blob of no bytes", packed("", 1000)},
      {"chunks of 20", packed(noise.substr(0, 997), 20)},
      {"chunks of 1000", packed(text, 1000)},
      {"noise in chunks", packed(noise, 700)},
  };
  // Damaged copies of a chunked one: cut at several places, a byte
  // changed in a header and in a body, bytes after it.
  const std::string chunks = packed(text, 7000);
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{40}, chunks.size() / 2,
                           chunks.size() - 1}) {
    containers.push_back({"cut at " + std::to_string(cut), chunks.substr(0, cut)});
  }
  for (const size_t at : {size_t{1}, size_t{30}, chunks.size() / 3, chunks.size() - 3}) {
    std::string changed = chunks;
    changed[at] = static_cast<char>(changed[at] ^ 0x21);
    containers.push_back({"a byte changed at " + std::to_string(at), changed});
  }
  containers.push_back({"bytes after the terminal header", chunks + "trailing"});
  for (const auto& [what, data] : containers) {
    const Reading whole = readWhole(data);
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{1001}, size_t{65536}, data.size() + 1}) {
      const Reading pieces = readInPieces(data, std::max<size_t>(piece, 1));
      EXPECT_TRUE(pieces == whole) << what << " in pieces of " << piece << ": " << pieces.text
                                   << " / " << whole.text;
    }
  }
}

TEST(ContainerReaderThreaded, TakesNoByteBeyondTheContainer) {
  const std::string plain = chunkTestText(5000, 4);
  const std::string chunks = packed(plain, 1000);
  // Offered more than the container: it stops at its terminal header.
  const Reading r = readInPieces(chunks + std::string(3000, 'x'), 999);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.state, CONTAINER_READER::kComplete);
  EXPECT_EQ(r.taken, chunks.size());
  EXPECT_EQ(r.plain, plain);
}

TEST(ContainerReaderThreaded, ToldThePlainBytesItRefusesChunksNoWriterMakes) {
  const std::string plain = chunkTestNoise(3000, 5);
  const std::string chunks = packed(plain, 1000);
  CONTAINER_READER::Bounds exact;
  exact.plain_bytes = plain.size();
  EXPECT_EQ(readInPieces(chunks, 100, exact).plain, plain);

  // The same container for a part that says it is smaller: the last chunk
  // is more than the part lacks.
  CONTAINER_READER::Bounds smaller;
  smaller.plain_bytes = plain.size() - 1;
  const Reading short1 = readInPieces(chunks, 100, smaller);
  EXPECT_EQ(short1.text, "chunk_size_raw invalid/missing");
  EXPECT_EQ(short1.state, CONTAINER_READER::kFailed);
  EXPECT_LT(short1.taken, chunks.size() - 1000);  // its body is not taken

  // A body longer than its plain bytes can need: a chunk of 10 zero bytes
  // whose stream is padded out, as a stream of one byte run long would be.
  XAES cipher(kKey);
  const std::string body = std::string(2000, 'b');
  std::string header = "[5&i#chunk_count=1&l#total_size_raw=10&i#chunk_part=0"
                       "&i#chunk_size_raw=10&i#chunk_size_pack=2000]";
  const std::string padded = header + '\0' + body + "[1&t#time_packed=2018-03-14T14:21:31]" + '\0';
  CONTAINER_READER::Bounds ten;
  ten.plain_bytes = 10;
  const Reading longBody = readInPieces(padded, 50, ten);
  EXPECT_EQ(longBody.text, "chunk_size_pack invalid/missing");
  EXPECT_LE(longBody.taken, header.size() + 1);
  // Without the part's size, the reader takes the body and judges it.
  EXPECT_EQ(readInPieces(padded, 50).text, readWhole(padded).text);
}

TEST(ContainerReaderThreaded, StopsAtTheFirstBytePastItsLimit) {
  const std::string plain = chunkTestText(5000, 6);
  const std::string chunks = packed(plain, 1000);
  CONTAINER_READER::Bounds limited;
  limited.plain_limit = 1500;
  const Reading r = readInPieces(chunks, 300, limited);
  EXPECT_EQ(r.state, CONTAINER_READER::kOverrun);
  EXPECT_EQ(r.plain, plain.substr(0, 1501));
  EXPECT_LT(r.taken, chunks.size() / 2);
}

}  // namespace
