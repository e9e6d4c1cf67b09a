/*
 * Checks the readers against regular files of sizes around 64 KiB, a pipe fed by a second thread,
 * /dev/zero, a directory whose reads fail, a FIFO and a symbolic link. Each test owns a scratch
 * directory through the fixture; openWith writes bytes to one file there and opens it with stdio,
 * and whole turns readWhole's outcome and block into a string, freeing the block.
 */
#include "file_reader.h"
#include "test_temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string bytesOfLength(size_t n) {
  std::string bytes(n, '\0');
  // Each byte is (i*131+7)%251, so a shifted, repeated or dropped block changes the string.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

class FileReaderTest : public ::testing::Test {
 protected:
  FILE* openWith(const std::string& bytes) {
    scratch_.put("f", bytes);
    FILE* stream = std::fopen(scratch_.path("f").c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    return stream;
  }
  // readWhole of the stream; the bytes read, "<outcome>" on failure.
  static std::string whole(FILE* stream, size_t maxBytes, FileRead* outcome) {
    unsigned char* block = nullptr;
    size_t length = 0;
    *outcome = readWhole(stream, maxBytes, &block, &length);
    // readWhole promises a null block on every failure; the fixed marker then stands for any
    // failure in comparisons.
    if (*outcome != FileRead::kEnd) {
      EXPECT_EQ(block, nullptr);
      return "<failed>";
    }
    EXPECT_NE(block, nullptr);
    std::string bytes(reinterpret_cast<char*>(block), length);
    std::free(block);
    return bytes;
  }
  TestTempDir scratch_{"filereader"};
};

TEST_F(FileReaderTest, WholeRegularFilesOfEverySizeUpToTheBound) {
  // Around the first block of a stream of unknown size and its doublings.
  for (size_t n : {0u, 1u, 65535u, 65536u, 65537u, 300000u}) {
    SCOPED_TRACE(n);
    const std::string bytes = bytesOfLength(n);
    FileRead outcome;
    FILE* stream = openWith(bytes);
    EXPECT_EQ(whole(stream, n, &outcome), bytes);
    EXPECT_EQ(outcome, FileRead::kEnd);
    std::fclose(stream);
    if (n > 0) {
      stream = openWith(bytes);
      EXPECT_EQ(whole(stream, n - 1, &outcome), "<failed>");
      EXPECT_EQ(outcome, FileRead::kTooLarge);
      std::fclose(stream);
    }
  }
  // From where the stream stands: the rest.
  FILE* stream = openWith("skip the rest");
  char skipped[5];
  // Five bytes go through stdio first, so readWhole must start at ftello's position, 5 of 13, and
  // return the last 8.
  ASSERT_EQ(std::fread(skipped, 1, 5, stream), 5u);
  FileRead outcome;
  EXPECT_EQ(whole(stream, 100, &outcome), "the rest");
  std::fclose(stream);
}

TEST_F(FileReaderTest, WholeStreamsOfUnknownSizeEndOrHitTheBound) {
  // A pipe says nothing of its size; the writer ends it.
  const std::string bytes = bytesOfLength(1000000);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The write blocks once the pipe's buffer is full, so it runs on its own thread while readWhole
  // drains it; closing its end is what gives the reader an end.
  std::thread writer([&] {
    EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
  });
  FILE* stream = fdopen(ends[0], "rb");
  FileRead outcome;
  // No size is known, so room goes 65536, 131072, 262144, 524288, then the limit 1,000,001, since
  // 524288 is above half of it.
  EXPECT_EQ(whole(stream, bytes.size(), &outcome), bytes);
  writer.join();
  std::fclose(stream);

  // A device that never ends is refused at the bound.
  FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  // Room grows to the limit 3,000,001 and fills, and 3,000,001 bytes exceed the bound of
  // 3,000,000.
  EXPECT_EQ(whole(zero, 3000000, &outcome), "<failed>");
  EXPECT_EQ(outcome, FileRead::kTooLarge);
  std::fclose(zero);

  // A directory opens, but its first read fails.
  FILE* folder = std::fopen(scratch_.dir.c_str(), "rb");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(whole(folder, 100, &outcome), "<failed>");
  EXPECT_EQ(outcome, FileRead::kReadError);
  std::fclose(folder);
}

TEST_F(FileReaderTest, BlocksAreHandedOverWholeUntilTheEndOrAStop) {
  const std::string bytes = bytesOfLength(25);
  unsigned char buffer[10];
  std::vector<std::string> blocks;
  long long total = -1;
  FILE* stream = openWith(bytes);
  EXPECT_EQ(readBlocks(
                stream, buffer, sizeof buffer,
                [&](const unsigned char* block, size_t n) {
                  blocks.emplace_back(reinterpret_cast<const char*>(block), n);
                  return true;
                },
                &total),
            FileRead::kEnd);
  std::fclose(stream);
  EXPECT_EQ(blocks, (std::vector<std::string>{bytes.substr(0, 10), bytes.substr(10, 10),
                                              bytes.substr(20)}));
  // Blocks of 10 from 25 bytes: 10, 10, then the short 5 with kEnd.
  EXPECT_EQ(total, 25);

  stream = openWith(bytes);
  int calls = 0;
  // The consumer says stop on its second call; total, added before each call, already counts that
  // block: 20.
  EXPECT_EQ(readBlocks(stream, buffer, sizeof buffer,
                       [&](const unsigned char*, size_t) { return ++calls < 2; }, &total),
            FileRead::kStopped);
  std::fclose(stream);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(total, 20);

  FILE* folder = std::fopen(scratch_.dir.c_str(), "rb");
  EXPECT_EQ(readBlocks(folder, buffer, sizeof buffer,
                       [&](const unsigned char*, size_t) { return true; }, &total),
            FileRead::kReadError);
  std::fclose(folder);
  // total starts at 0 on each call, so the earlier 20 is gone although no block came.
  EXPECT_EQ(total, 0);
}

TEST_F(FileReaderTest, UpToFillsTheBufferOrMeetsTheEnd) {
  unsigned char buffer[8];
  size_t length = 0;
  FILE* stream = openWith("0123456789");
  EXPECT_EQ(readUpTo(stream, buffer, sizeof buffer, &length), FileRead::kFull);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "01234567");
  // The second call goes on where the first stopped and meets the end after 2 bytes.
  EXPECT_EQ(readUpTo(stream, buffer, sizeof buffer, &length), FileRead::kEnd);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "89");
  std::fclose(stream);
}

TEST_F(FileReaderTest, OnlyRegularFilesOpenAndAFifoDoesNotWait) {
  scratch_.put("file", "content");
  FILE* stream = openRegularFile(scratch_.path("file"));
  ASSERT_NE(stream, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 7u);
  std::fclose(stream);

  ASSERT_EQ(mkfifo(scratch_.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(scratch_.path("file").c_str(), scratch_.path("link").c_str()), 0);
  // No O_NOFOLLOW: the link is followed and fstat sees the regular file.
  FILE* linked = openRegularFile(scratch_.path("link"));
  EXPECT_NE(linked, nullptr) << "a link to a file is the file";
  if (linked != nullptr) std::fclose(linked);
  // The FIFO opens at once thanks to O_NONBLOCK and is then refused by fstat; a missing name fails
  // at open.
  for (const std::string& refused :
       {scratch_.path("fifo"), scratch_.dir, std::string("/dev/zero"), std::string("/dev/null"),
        scratch_.path("missing")}) {
    EXPECT_EQ(openRegularFile(refused), nullptr) << refused;
  }
}

}  // namespace
