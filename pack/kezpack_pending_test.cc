/*
 * Tests PendingFile in a fresh folder under /tmp. The final name appears only on publish, and
 * until then the temporary sits beside it with owner-only permissions. A published file gets the
 * permissions the umask would give a plain create. An entry that appears meanwhile, even a
 * dangling link, is not replaced, and the unpublished cases leave the folder empty.
 */
#include "kezpack_pending.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using KEZPACK::PendingFile;

class PendingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kezpending_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the entries go first.
    for (const std::string& name : entries()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.c_str());
    // readdir's order is unspecified; each comparison below involves at most one name, so order
    // does not matter here.
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  std::string slurp(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(PendingFileTest, FinalNameAppearsOnlyWhenPublished) {
  const std::string final = dir_ + "/out";
  PendingFile file(final);
  ASSERT_TRUE(file.open());
  // rfind with position 0 tests for a prefix: the temporary's name starts with the final name and
  // a dot.
  EXPECT_EQ(file.temporaryPath().rfind(final + ".", 0), 0u);  // beside the final name
  EXPECT_STREQ(PendingFile::activeTemporary(), file.temporaryPath().c_str());
  fputs("data", file.stream());
  EXPECT_EQ(access(final.c_str(), F_OK), -1);
  struct stat info;
  ASSERT_EQ(stat(file.temporaryPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // nobody else reads a half-written file

  // publish refuses while the stream is open, so close comes first.
  ASSERT_TRUE(file.close());
  ASSERT_EQ(file.publish(), PendingFile::kPublished);
  EXPECT_EQ(slurp(final), "data");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_STREQ(PendingFile::activeTemporary(), "");
}

TEST_F(PendingFileTest, PublishedFileHasThePermissionsOfAPlainCreate) {
  // With umask 027 a plain create's 0666 becomes 0640, which close applies in place of mkstemp's
  // 0600.
  mode_t old = umask(027);
  {
    PendingFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    ASSERT_EQ(file.publish(), PendingFile::kPublished);
  }
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PendingFileTest, AnEntryThatAppearedMeanwhileIsNeverReplaced) {
  const std::string final = dir_ + "/out";
  PendingFile file(final);
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  ASSERT_TRUE(file.close());
  // Another writer takes the final name after close and before publish.
  std::ofstream(final) << "theirs";
  EXPECT_EQ(file.publish(), PendingFile::kFinalExists);
  // discard then removes the temporary, leaving only the other writer's file.
  file.discard();
  EXPECT_EQ(slurp(final), "theirs");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});

  // A dangling link counts as an entry too: following it would create a
  // file wherever it points.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
  PendingFile linked(link);
  ASSERT_TRUE(linked.open());
  ASSERT_TRUE(linked.close());
  EXPECT_EQ(linked.publish(), PendingFile::kFinalExists);
  linked.discard();
  // The link's target was not created, so publish did not follow the link.
  EXPECT_EQ(access((dir_ + "/nowhere").c_str(), F_OK), -1);
}

TEST_F(PendingFileTest, UnpublishedFileLeavesNothingBehind) {
  {
    PendingFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    fputs("partial", file.stream());
  }  // destroyed while open
  EXPECT_TRUE(entries().empty());
  {
    PendingFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    file.discard();
    file.discard();  // a second discard must not remove a later file of that name
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_STREQ(PendingFile::activeTemporary(), "");
}

TEST_F(PendingFileTest, FolderThatCannotBeWrittenFailsToOpen) {
  PendingFile file(dir_ + "/missing/out");
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.stream(), nullptr);
  // With no temporary created, publish has nothing to rename.
  EXPECT_EQ(file.publish(), PendingFile::kFailed);
}

}  // namespace
