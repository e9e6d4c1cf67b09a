// The output buffer: the bytes reach the file unchanged, in order, and only
// a whole buffer (or whole pages of it) at a time until the flush; a failed
// write fails the close.
#include "kez2output_buffer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2staged.h"
#include "test_temp_dir.h"

namespace {

constexpr size_t kBytes = Kez2OutputBuffer::kBytes;
constexpr size_t kPiece = Kez2OutputBuffer::kPiece;

// The size of the file that the staged file is writing.
int64_t sizeOnDisk(const StagedFile& file) {
  struct stat status;
  return stat(file.tempPath().c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

// A text of `count` bytes that differs from every other of its length at
// any shift, so that a piece out of place shows.
std::string pattern(size_t count, unsigned seed) {
  std::string text(count, '\0');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

class Kez2OutputBufferTest : public ::testing::Test {
 protected:
  TestTempDir scratch_{"kez2output_buffer"};
};

// Each way of putting, in pieces that end short of, at and past the end of
// the buffer, some larger than it: after each, what the file holds.
TEST_F(Kez2OutputBufferTest, TheFileReceivesWholeBuffersInOrderAndTheRestAtTheClose) {
  struct Piece {
    enum Way { kBytesAtOnce, kByteByByte, kInPlace } way;
    size_t count;
    int64_t on_disk_after;  // bytes in the file once the piece is put
  };
  const std::vector<std::vector<Piece>> cases = {
      // Filling the buffer writes nothing yet; the next byte sends it out.
      {{Piece::kBytesAtOnce, kBytes - 1, 0},
       {Piece::kByteByByte, 1, 0},
       {Piece::kByteByByte, 1, int64_t(kBytes)}},
      {{Piece::kByteByByte, kBytes + 10, int64_t(kBytes)}},
      // A piece past the end fills the buffer and writes it; whole buffers
      // of the rest go straight to the file.
      {{Piece::kBytesAtOnce, 100, 0},
       {Piece::kBytesAtOnce, 3 * kBytes, int64_t(3 * kBytes)},
       {Piece::kBytesAtOnce, kBytes - 100, int64_t(3 * kBytes)}},
      // Room where too little is left is lent apart, its bytes put as any
      // others: the buffer is written when they pass its end, and room for
      // more than the buffer holds sends whole buffers on.
      {{Piece::kBytesAtOnce, kBytes - 100, 0},
       {Piece::kInPlace, 200, int64_t(kBytes)},
       {Piece::kInPlace, 2 * kBytes, int64_t(3 * kBytes)},
       {Piece::kInPlace, kPiece - 100, int64_t(3 * kBytes)},
       {Piece::kByteByByte, 1, int64_t(3 * kBytes)}},
      // Exactly a buffer's worth waits for the byte after it.
      {{Piece::kBytesAtOnce, 2 * kBytes, int64_t(kBytes)},
       {Piece::kInPlace, 1, int64_t(2 * kBytes)}},
      {{Piece::kInPlace, 0, 0}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    Kez2OutputSet outputs;
    StagedFile* file = outputs.create(scratch_.path("out.csv"));
    ASSERT_NE(file, nullptr);
    Kez2OutputBuffer buffer(*file);
    std::string expected;
    for (const Piece& piece : cases[c]) {
      const std::string text = pattern(piece.count, static_cast<unsigned>(expected.size()));
      switch (piece.way) {
        case Piece::kBytesAtOnce:
          buffer.put(text);
          break;
        case Piece::kByteByByte:
          for (char byte : text) buffer.put(byte);
          break;
        case Piece::kInPlace: {
          char* room = buffer.room(text.size());
          std::copy(text.begin(), text.end(), room);
          buffer.filledTo(room + text.size());
          break;
        }
      }
      expected += text;
      EXPECT_EQ(buffer.position(), int64_t(expected.size()));
      EXPECT_EQ(sizeOnDisk(*file), piece.on_disk_after);
    }
    EXPECT_FALSE(buffer.failed());
    EXPECT_TRUE(buffer.close());
    ASSERT_EQ(outputs.publishAll(), "");
    EXPECT_TRUE(scratch_.get("out.csv") == expected);
    std::remove(scratch_.path("out.csv").c_str());
  }
}

// A printed text lands where the buffer stands, whether it fits what is
// left, ends just past it, or is larger than the whole buffer.
TEST_F(Kez2OutputBufferTest, PrintPutsWhatPrintfMakesWhereverTheBufferStands) {
  const std::string large = pattern(3 * kBytes + 5, 1);
  for (size_t before : {size_t(0), kBytes - 10, kBytes - 3, kBytes - 1, kBytes}) {
    for (const std::string& text : {std::string("xyz"), pattern(kPiece + 1, 2), large}) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(text.size()));
      Kez2OutputSet outputs;
      StagedFile* file = outputs.create(scratch_.path("out.html"));
      ASSERT_NE(file, nullptr);
      Kez2OutputBuffer buffer(*file);
      const std::string first = pattern(before, 3);
      buffer.put(first);
      buffer.print("<%d:%s>", -42, text.c_str());
      buffer.put('!');
      const std::string expected = first + "<-42:" + text + ">!";
      EXPECT_EQ(buffer.position(), int64_t(expected.size()));
      EXPECT_TRUE(buffer.close());
      ASSERT_EQ(outputs.publishAll(), "");
      EXPECT_TRUE(scratch_.get("out.html") == expected);
      std::remove(scratch_.path("out.html").c_str());
    }
  }
}

// Where the writes fall, and where the first that fails ends, whatever the
// pieces the same bytes come in: a worker's line put whole meets a failed
// write where the writer's own pieces would have.
void writeUnderASizeLimit(const std::string& path, size_t cut, int64_t* failedAt,
                          int64_t* failedWhenPut) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {int64_t(kBytes) + 1000, int64_t(kBytes) + 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path);
  if (file == nullptr) std::_Exit(2);
  Kez2OutputBuffer buffer(*file);
  const std::string text = pattern(3 * kBytes + 77, 3);
  *failedWhenPut = -1;
  for (size_t at = 0; at < text.size(); at += cut) {
    const size_t count = std::min(cut, text.size() - at);
    if (cut % 3 == 1) {
      char* room = buffer.room(count + 40);
      std::copy(text.begin() + at, text.begin() + at + count, room);
      buffer.filledTo(room + count);
    } else {
      buffer.put(text.data() + at, count);
    }
    if (buffer.failed() && *failedWhenPut < 0) *failedWhenPut = int64_t(at + count);
  }
  *failedAt = buffer.failedAt();
  buffer.close();
}

void writeInPiecesUnderASizeLimit(const std::string& path) {
  std::vector<int64_t> seen;
  for (size_t cut : {size_t(1), size_t(7), size_t(100), size_t(4096), size_t(65537),
                     3 * kBytes + 77}) {
    int64_t failedAt = 0;
    int64_t failedWhenPut = 0;
    writeUnderASizeLimit(path, cut, &failedAt, &failedWhenPut);
    // The second buffer fails, set off by the byte after it: the piece that
    // holds that byte is the one after which the failure shows.
    if (failedAt != int64_t(2 * kBytes)) std::_Exit(1);
    const int64_t pieceEnd = std::min(int64_t((2 * kBytes) / cut * cut + cut), int64_t(3 * kBytes + 77));
    if (failedWhenPut != pieceEnd) std::_Exit(3);
  }
  std::_Exit(0);
}

TEST_F(Kez2OutputBufferTest, AFailedWriteEndsAtTheSameByteHoweverTheBytesAreCut) {
  EXPECT_EXIT(writeInPiecesUnderASizeLimit(scratch_.path("out.csv")),
              ::testing::ExitedWithCode(0), "");
}

// Without a file the buffer holds whatever is put, in order, until cleared.
TEST_F(Kez2OutputBufferTest, WithoutAFileItHoldsWhatIsPut) {
  Kez2OutputBuffer memory;
  EXPECT_EQ(memory.gathered(), 0u);
  std::string expected;
  const std::string large = pattern(3 * kBytes, 5);
  memory.put(large);
  expected += large;
  for (int i = 0; i < 1000; ++i) memory.put(static_cast<char>('a' + i % 26));
  for (int i = 0; i < 1000; ++i) expected += static_cast<char>('a' + i % 26);
  char* room = memory.room(5 * kBytes);
  std::fill(room, room + 10, 'z');
  memory.filledTo(room + 10);
  expected += std::string(10, 'z');
  EXPECT_FALSE(memory.failed());
  ASSERT_EQ(memory.gathered(), expected.size());
  EXPECT_EQ(std::string(memory.bytes(), memory.gathered()), expected);
  memory.cutTo(5);
  EXPECT_EQ(std::string(memory.bytes(), memory.gathered()), expected.substr(0, 5));
  memory.clear(kBytes);
  EXPECT_EQ(memory.gathered(), 0u);
  memory.put("abc", 3);
  EXPECT_EQ(std::string(memory.bytes(), memory.gathered()), "abc");
}

// Puts two buffers' worth past a file-size limit: exits 0 when the buffer
// failed with its first write, the close failed, and the staged file says
// its data were not written.
void putPastTheSizeLimit(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path);
  if (file == nullptr) std::_Exit(2);
  Kez2OutputBuffer buffer(*file);
  const std::string text(kBytes, 'x');
  buffer.put(text);
  const bool before = buffer.failed();
  buffer.put(text);
  const bool after = buffer.failed();
  const bool closed = buffer.close();
  std::_Exit(!before && after && buffer.position() == int64_t(2 * kBytes) && !closed &&
                     file->failure() == StagedFile::kDataNotWritten
                 ? 0
                 : 1);
}

TEST_F(Kez2OutputBufferTest, AFailedWriteFailsTheBufferAndTheClose) {
  EXPECT_EXIT(putPastTheSizeLimit(scratch_.path("out.csv")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
