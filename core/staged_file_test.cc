#include "staged_file.h"
#include "test_temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class StagedFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const { return scratch_.entries(); }
  TestTempDir scratch_{"stagedfile"};
  const std::string& dir_ = scratch_.dir;
};

TEST_F(StagedFileTest, FinalNameAppearsOnlyWhenPublished) {
  const std::string final = dir_ + "/out";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  EXPECT_EQ(file.tempPath().rfind(final + ".tmp", 0), 0u);  // beside the final name
  EXPECT_EQ(file.tempPath().size(), final.size() + 10);
  EXPECT_STREQ(StagedFile::activeTemporary(), file.tempPath().c_str());
  fputs("data", file.stream());
  EXPECT_EQ(access(final.c_str(), F_OK), -1);
  struct stat info;
  ASSERT_EQ(stat(file.tempPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // nobody else reads a half-written file

  ASSERT_TRUE(file.close());
  ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
  EXPECT_EQ(scratch_.get("out"), "data");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_STREQ(StagedFile::activeTemporary(), "");
}

TEST_F(StagedFileTest, PublishedFileHasThePermissionsOfAPlainCreate) {
  mode_t old = umask(027);
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
  }
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(StagedFileTest, AnEntryThatAppearedMeanwhileIsNeverReplaced) {
  const std::string final = dir_ + "/out";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  ASSERT_TRUE(file.close());
  std::ofstream(final) << "theirs";
  EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFinalExists);
  file.discard();
  EXPECT_EQ(scratch_.get("out"), "theirs");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});

  // A dangling link counts as an entry too: following it would create a
  // file wherever it points.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
  StagedFile linked(link);
  ASSERT_TRUE(linked.open());
  ASSERT_TRUE(linked.close());
  EXPECT_EQ(linked.publish(StagedFile::kNeverReplace), StagedFile::kFinalExists);
  linked.discard();
  EXPECT_EQ(access((dir_ + "/nowhere").c_str(), F_OK), -1);
}

TEST_F(StagedFileTest, ReplacingPublishTakesTheNameOfAnOlderFile) {
  const std::string final = dir_ + "/out";
  std::ofstream(final) << "old";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  // publish closes a stream still open
  ASSERT_EQ(file.publish(StagedFile::kReplaceExisting), StagedFile::kPublished);
  EXPECT_TRUE(file.isPublished());
  EXPECT_EQ(scratch_.get("out"), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(StagedFileTest, UnpublishedFileLeavesNothingBehind) {
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    fputs("partial", file.stream());
  }  // destroyed while open
  EXPECT_TRUE(entries().empty());
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    file.discard();
    file.discard();  // a second discard must not remove a later file of that name
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_STREQ(StagedFile::activeTemporary(), "");
}

TEST_F(StagedFileTest, FolderThatCannotBeWrittenFailsToOpen) {
  StagedFile file(dir_ + "/missing/out");
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.stream(), nullptr);
  EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFailed);
}

}  // namespace
