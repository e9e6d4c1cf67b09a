#include "file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "test_temp_dir.h"

namespace {

TEST(FileSync, FlushesFilesAndTheDirectoriesThatHoldThem) {
  TestTempDir dir("file_sync");
  dir.put("data", "bytes");
  const int descriptor = open(dir.path("data").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(syncFile(descriptor));
  close(descriptor);
  EXPECT_FALSE(syncFile(-1));

  EXPECT_TRUE(syncDirectoryOf(dir.path("data")));
  EXPECT_TRUE(syncDirectoryOf(dir.path("not yet there")));  // the directory is what counts
  EXPECT_TRUE(syncDirectoryOf("bare_name"));                // the working directory
  EXPECT_TRUE(syncDirectoryOf("/top_level_name"));
  EXPECT_FALSE(syncDirectoryOf(dir.path("missing/data")));
}

// A directory that may be written and searched but not read cannot be
// opened to be flushed: as where a directory flush does not exist, the name
// lasts as the file system makes it last, and that is no failure. Checked
// as a user to whom the directory's permissions apply (not the superuser).
TEST(FileSync, ADirectoryThatCannotBeReadIsNoFailure) {
  TestTempDir dir("file_sync");
  const std::string writeOnly = dir.path("write_only");
  ASSERT_EQ(mkdir(writeOnly.c_str(), 0300), 0);
  const uid_t nobody = 65534;
  ASSERT_EQ(chmod(dir.dir.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(writeOnly.c_str(), nobody, nobody), 0);
  }
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::_Exit(2);
        std::_Exit(syncDirectoryOf(writeOnly + "/data") && !syncDirectoryOf(writeOnly + "/x/y")
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
