#include "part_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "output_mode.h"
#include "test_fs_quirks.h"
#include "test_temp_dir.h"
#include "xmd5.h"

namespace {

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool writePart(FETCH_PART_FILE* file, const std::string& part) {
  size_t written = 0;
  return file->openPart() && file->writePart(bytesOf(part), part.size(), &written) &&
         written == part.size();
}

// The file's digest as read back, or "(none)" when it cannot be had.
std::string digestOf(const FETCH_PART_FILE& file, long long* size, unsigned char* spare = nullptr,
                     size_t spareSize = 0) {
  std::string md5 = "unset";
  return file.digest(&md5, size, spare, spareSize) ? md5 : "(none)";
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PartFileThreaded, PartsJoinInOneFileOwnedByItsUserAlone) {
  TestTempDir dir("partfile");
  FETCH_PART_FILE file(dir.path("kez1.tmp_bulk"));
  ASSERT_TRUE(writePart(&file, "first part,"));
  EXPECT_EQ(modeOf(file.path()), 0600u);
  ASSERT_TRUE(writePart(&file, " second part"));
  EXPECT_EQ(dir.get("kez1.tmp_bulk"), "first part, second part");
  long long size = -1;
  EXPECT_EQ(digestOf(file, &size), XMD5::calcHex("first part, second part"));
  EXPECT_EQ(size, 23);
}

TEST(PartFileThreaded, AnEmptyFileHasADigestOfNoBytes) {
  // Told apart from a digest that could not be had: "" and size 0.
  TestTempDir dir("partfile");
  FETCH_PART_FILE file(dir.path("kez1.tmp_bulk"));
  ASSERT_TRUE(writePart(&file, ""));
  ASSERT_TRUE(writePart(&file, ""));
  long long size = -1;
  EXPECT_EQ(digestOf(file, &size), "");
  EXPECT_EQ(size, 0);
}

TEST(PartFileThreaded, TheDigestReadsBackFilesOfAnyLength) {
  // Read back in blocks of some megabytes: lengths around the block edges
  // and files of several blocks.
  const size_t block = size_t{4} << 20;
  std::string pattern(3 * block + 1000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (size_t length : {size_t{1}, block - 1, block, block + 1, 2 * block, pattern.size()}) {
    TestTempDir dir("partfile");
    FETCH_PART_FILE file(dir.path("kez1.tmp_bulk"));
    const std::string bytes = pattern.substr(0, length);
    ASSERT_TRUE(writePart(&file, bytes.substr(0, length / 3)));
    ASSERT_TRUE(writePart(&file, bytes.substr(length / 3)));
    const std::string want = XMD5::calcHex(bytesOf(bytes), static_cast<int>(length));
    // In blocks of its own, or in memory lent to it (too little is not used).
    for (size_t spareSize : {size_t{0}, 2 * block - 1, 2 * block + 3}) {
      std::string spare(spareSize, '\0');
      long long size = -1;
      EXPECT_EQ(digestOf(file, &size, reinterpret_cast<unsigned char*>(&spare[0]), spareSize), want)
          << length << " spare " << spareSize;
      EXPECT_EQ(size, static_cast<long long>(length));
    }
  }
}

TEST(PartFile, AnExistingNameIsNeverWrittenThrough) {
  TestTempDir dir("partfile");
  dir.put("victim", "keep me");
  dir.put("plain", "old");
  ASSERT_EQ(symlink(dir.path("victim").c_str(), dir.path("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.path("nowhere").c_str(), dir.path("dangling").c_str()), 0);
  for (const char* name : {"plain", "link", "dangling"}) {
    FETCH_PART_FILE file(dir.path(name));
    EXPECT_FALSE(file.openPart()) << name;
    size_t written = 7;
    EXPECT_FALSE(file.writePart(bytesOf("data"), 4, &written)) << name;
    EXPECT_EQ(written, 0u);
    long long size = -1;
    EXPECT_EQ(digestOf(file, &size), "(none)") << name;
  }
  EXPECT_EQ(dir.get("victim"), "keep me");
  EXPECT_EQ(dir.get("plain"), "old");
  EXPECT_NE(access(dir.path("nowhere").c_str(), F_OK), 0);
}

TEST(PartFile, LaterPartsGoOnlyToTheFileTheDownloadCreated) {
  const std::string replacements[] = {"file", "link", "fifo"};
  for (const std::string& kind : replacements) {
    TestTempDir dir("partfile");
    dir.put("victim", "keep me");
    FETCH_PART_FILE file(dir.path("kez.tmp_bulk"));
    ASSERT_TRUE(writePart(&file, "part 0"));
    ASSERT_EQ(rename(file.path().c_str(), dir.path("moved").c_str()), 0);
    if (kind == "file") {
      dir.put("kez.tmp_bulk", "someone else's");
    } else if (kind == "link") {
      ASSERT_EQ(symlink(dir.path("victim").c_str(), file.path().c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(file.path().c_str(), 0600), 0);
    }
    EXPECT_FALSE(writePart(&file, "part 1")) << kind;
    long long size = -1;
    EXPECT_EQ(digestOf(file, &size), "(none)") << kind;
    EXPECT_EQ(file.publish(dir.path("final")), FETCH_PART_FILE::kNotRenamed) << kind;
    EXPECT_EQ(dir.get("moved"), "part 0") << kind;
    EXPECT_EQ(dir.get("victim"), "keep me") << kind;
    if (kind == "file") {
      EXPECT_EQ(dir.get("kez.tmp_bulk"), "someone else's");
    }
    EXPECT_NE(access(dir.path("final").c_str(), F_OK), 0) << kind;
  }
}

// The file size limit makes a write stop short, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_;
  void (*previous_)(int);
};

TEST(PartFile, AShortWriteFailsThePartAndTheNextAttemptReplacesWhatItLeft) {
  TestTempDir dir("partfile");
  FETCH_PART_FILE file(dir.path("kez.tmp_bulk"));
  ASSERT_TRUE(writePart(&file, "0123456789"));
  {
    FileSizeLimit limit(15);
    ASSERT_TRUE(file.openPart());
    size_t written = 0;
    EXPECT_FALSE(file.writePart(bytesOf("abcdefghij"), 10, &written));
    EXPECT_EQ(written, 5u);
  }
  EXPECT_EQ(dir.get("kez.tmp_bulk"), "0123456789abcde");
  ASSERT_TRUE(writePart(&file, "ABCDEFGHIJ"));
  EXPECT_EQ(dir.get("kez.tmp_bulk"), "0123456789ABCDEFGHIJ");
  // The first part again, should it have failed: the file starts afresh.
  FETCH_PART_FILE again(dir.path("again.tmp_bulk"));
  {
    FileSizeLimit limit(3);
    EXPECT_FALSE(writePart(&again, "0123456789"));
  }
  ASSERT_TRUE(writePart(&again, "xyz"));
  EXPECT_EQ(dir.get("again.tmp_bulk"), "xyz");
}

TEST(PartFile, PartsJoinWhereTheFileSystemCannotTruncate) {
  // FAT under FUSE: nothing to cut after complete parts, so each is
  // written; what a short write left cannot be cut, and the part fails.
  kez_fs_quirk_set quirks = {};
  quirks.truncate_errno = EPERM;
  kez_fs_quirks::Scope noTruncation(quirks);
  TestTempDir dir("partfile");
  FETCH_PART_FILE file(dir.path("kez.tmp_bulk"));
  ASSERT_TRUE(writePart(&file, "0123456789"));
  ASSERT_TRUE(writePart(&file, "abcdefghij"));
  EXPECT_EQ(dir.get("kez.tmp_bulk"), "0123456789abcdefghij");
  {
    FileSizeLimit limit(25);
    EXPECT_FALSE(writePart(&file, "ABCDEFGHIJ"));
  }
  EXPECT_FALSE(writePart(&file, "ABCDEFGHIJ"));
  EXPECT_EQ(dir.get("kez.tmp_bulk"), "0123456789abcdefghijABCDE");
}

TEST(PartFile, PublishingGivesThePermissionsOfAPlainCreateOrOfTheFileReplaced) {
  TestTempDir dir("partfile");
  dir.put("victim", "keep me");
  dir.put("old", "old contents");
  ASSERT_EQ(chmod(dir.path("old").c_str(), 0640), 0);
  ASSERT_EQ(chmod(dir.path("victim").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.path("victim").c_str(), dir.path("linked").c_str()), 0);
  // (final name, the mode it must have): a new file, a file restricted by
  // its owner, a link (replaced, not followed: a new file).
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"new", plainCreateMode()}, {"old", 0640}, {"linked", plainCreateMode()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FETCH_PART_FILE file(dir.path(std::string(c.name) + ".tmp_bulk"));
    ASSERT_TRUE(writePart(&file, "downloaded"));
    EXPECT_EQ(file.publish(dir.path(c.name)), FETCH_PART_FILE::kPublished);
    EXPECT_EQ(dir.get(c.name), "downloaded");
    EXPECT_EQ(modeOf(dir.path(c.name)), c.mode);
    EXPECT_NE(access(file.path().c_str(), F_OK), 0);
  }
  EXPECT_EQ(dir.get("victim"), "keep me");
}

TEST(PartFile, AFileThatKeepsItsOwnNameStaysItsOwnersAlone) {
  // A directory at the final name: the rename fails, and the file is left
  // under its own name, whole, with the mode it was to have (no wider than
  // any file of the final name would have had).
  TestTempDir dir("partfile");
  ASSERT_EQ(mkdir(dir.path("taken").c_str(), 0755), 0);
  dir.put("taken/inside", "");
  FETCH_PART_FILE file(dir.path("taken.tmp_bulk"));
  ASSERT_TRUE(writePart(&file, "downloaded"));
  EXPECT_EQ(file.publish(dir.path("taken")), FETCH_PART_FILE::kNotRenamed);
  EXPECT_EQ(dir.get("taken.tmp_bulk"), "downloaded");
  EXPECT_EQ(modeOf(file.path()), plainCreateMode());
}

TEST(PartFileThreaded, AFlushStartedEarlyIsWaitedForByPublishing) {
  // Started, then the file read back beside it; or started and the object
  // gone without publishing; or started twice: each ends cleanly.
  TestTempDir dir("partfile");
  {
    FETCH_PART_FILE file(dir.path("kez.tmp_bulk"));
    ASSERT_TRUE(writePart(&file, "downloaded"));
    file.startFlush();
    file.startFlush();
    long long size = -1;
    EXPECT_EQ(digestOf(file, &size), XMD5::calcHex("downloaded"));
    EXPECT_EQ(file.publish(dir.path("final")), FETCH_PART_FILE::kPublished);
    EXPECT_EQ(dir.get("final"), "downloaded");
  }
  {
    FETCH_PART_FILE file(dir.path("kez2.tmp_bulk"));
    ASSERT_TRUE(writePart(&file, "left"));
    file.startFlush();
  }
  EXPECT_EQ(dir.get("kez2.tmp_bulk"), "left");
  // A name that no longer leads to the file: nothing to flush, nothing
  // published.
  FETCH_PART_FILE moved(dir.path("kez3.tmp_bulk"));
  ASSERT_TRUE(writePart(&moved, "moved"));
  ASSERT_EQ(rename(moved.path().c_str(), dir.path("elsewhere").c_str()), 0);
  moved.startFlush();
  EXPECT_EQ(moved.publish(dir.path("final3")), FETCH_PART_FILE::kNotRenamed);
}

TEST(PartFileThreaded, OldFileDigest) {
  TestTempDir dir("partfile");
  dir.put("old", "old contents");
  dir.put("empty", "");
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  long long size = -1;
  EXPECT_EQ(regularFileDigest(dir.path("old"), &size), XMD5::calcHex("old contents"));
  EXPECT_EQ(size, 12);
  for (const char* name : {"empty", "fifo", "missing"}) {
    EXPECT_EQ(regularFileDigest(dir.path(name), &size), "") << name;
    EXPECT_EQ(size, 0) << name;
  }
  EXPECT_EQ(regularFileDigest(dir.dir, &size), "");
}

}  // namespace
