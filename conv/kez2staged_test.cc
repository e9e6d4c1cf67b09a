#include "kez2staged.h"
#include "test_temp_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Kez2StagedTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }
  TestTempDir scratch_{"kez2staged"};
  const std::string& dir_ = scratch_.dir;
};

TEST_F(Kez2StagedTest, WritesBesideTheFinalNameAndPublishesByRename) {
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path("data.csv"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->tempPath().rfind(path("data.csv.tmp"), 0), 0u) << file->tempPath();
  EXPECT_EQ(file->tempPath().size(), path("data.csv.tmp").size() + 6);
  std::fputs("a,b\n", file->stream());
  EXPECT_EQ(entries(), std::vector<std::string>{file->tempPath().substr(dir_.size() + 1)});
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
  EXPECT_EQ(scratch_.get("data.csv"), "a,b\n");
}

TEST_F(Kez2StagedTest, PublishedFileHasTheUsualPermissions) {
  mode_t old = umask(022);
  Kez2OutputSet outputs;
  ASSERT_NE(outputs.create(path("out.txt")), nullptr);
  EXPECT_EQ(outputs.publishAll(), "");
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path("out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Kez2StagedTest, DiscardAndDestructionLeaveNothingAndKeepAnOldResult) {
  scratch_.put("data.csv", "old\n");
  {
    Kez2OutputSet outputs;
    StagedFile* file = outputs.create(path("data.csv"));
    ASSERT_NE(file, nullptr);
    std::fputs("partial", file->stream());
    outputs.discardAll();
    EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
    StagedFile* second = outputs.create(path("data.r"));
    ASSERT_NE(second, nullptr);
    std::fputs("partial", second->stream());
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
  EXPECT_EQ(scratch_.get("data.csv"), "old\n");
}

TEST_F(Kez2StagedTest, SeveralFilesArePublishedTogether) {
  Kez2OutputSet outputs;
  for (const char* name : {"d.raw", "d.dct", "d.do"}) {
    StagedFile* file = outputs.create(path(name));
    ASSERT_NE(file, nullptr);
    std::fputs(name, file->stream());
  }
  EXPECT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs.publishAll(), "");
  for (const char* name : {"d.raw", "d.dct", "d.do"}) EXPECT_EQ(scratch_.get(name), name);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(Kez2StagedTest, CannotCreateInAMissingDirectory) {
  Kez2OutputSet outputs;
  EXPECT_EQ(outputs.create(path("missing/data.csv")), nullptr);
  EXPECT_EQ(outputs.size(), 0u);
}

TEST_F(Kez2StagedTest, RefusesToReplaceTheProtectedInput) {
  scratch_.put("data.csv", "input\n");
  symlink(path("data.csv").c_str(), path("link.csv").c_str());
  Kez2OutputSet outputs;
  outputs.protect(path("data.csv"));
  EXPECT_EQ(outputs.create(path("data.csv")), nullptr);
  EXPECT_EQ(outputs.create(path("link.csv")), nullptr);
  EXPECT_NE(outputs.create(path("other.csv")), nullptr);
  outputs.discardAll();
  EXPECT_EQ(scratch_.get("data.csv"), "input\n");
}

TEST_F(Kez2StagedTest, AFailedRenameIsReportedAndDiscards) {
  mkdir(path("data.csv").c_str(), 0755);  // the final name is taken by a directory
  scratch_.put("data.csv/x", "");
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path("data.csv"));
  ASSERT_NE(file, nullptr);
  std::string temp = file->tempPath();
  EXPECT_EQ(outputs.publishAll(),
            "FAILURE, unable to rename " + temp + " to " + path("data.csv"));
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  unlink(path("data.csv/x").c_str());
  rmdir(path("data.csv").c_str());
}

// Writes past a file-size limit into a staged file; exits 0 when the close
// reported the failure, publishing gave the write failure and no file is left.
void writePastTheSizeLimit(const std::string& finalPath) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(finalPath);
  if (file == nullptr) std::_Exit(2);
  std::string temp = file->tempPath();
  std::string chunk(4096, 'x');
  for (int i = 0; i < 10; ++i) std::fputs(chunk.c_str(), file->stream());
  bool closed = file->close();
  std::string result = outputs.publishAll();
  bool gone = access(finalPath.c_str(), F_OK) != 0 && access(temp.c_str(), F_OK) != 0;
  bool reported = result == "FAILURE, unable to write output file " + finalPath;
  std::_Exit(!closed && reported && gone ? 0 : 1);
}

// A file-size limit makes writes fail with EFBIG, as a full disk would.
TEST_F(Kez2StagedTest, AWriteErrorFailsTheFileAndRemovesIt) {
  EXPECT_EXIT(writePastTheSizeLimit(path("big.csv")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
