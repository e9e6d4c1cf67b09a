#include "file_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
