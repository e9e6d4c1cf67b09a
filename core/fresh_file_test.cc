#include "fresh_file.h"
#include "output_mode.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// What stands at the name before the file is made, and what must be true
// of the other entries afterwards.
enum Before { kNothing, kOldFile, kLinkToFile, kDanglingLink, kHardLink };

struct FreshCase {
  const char* label;
  Before before;
};

class FreshFileTest : public ::testing::TestWithParam<FreshCase> {
 protected:
  TestTempDir scratch_{"freshfile"};
};

TEST_P(FreshFileTest, ReplacesTheEntryAndLeavesWhatItLedToAlone) {
  const std::string name = scratch_.path("dump");
  const std::string target = scratch_.path("target");
  switch (GetParam().before) {
    case kNothing:
      break;
    case kOldFile:
      // Restricted by its owner: the new file keeps it so.
      scratch_.put("dump", "old contents");
      ASSERT_EQ(chmod(name.c_str(), 0600), 0);
      break;
    case kLinkToFile:
      scratch_.put("target", "precious");
      ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
      break;
    case kDanglingLink:
      ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
      break;
    case kHardLink:
      scratch_.put("target", "precious");
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
      break;
  }

  FILE* stream = createFreshFile(name);
  ASSERT_NE(stream, nullptr);
  fputs("new", stream);
  ASSERT_EQ(fclose(stream), 0);

  struct stat info;
  ASSERT_EQ(lstat(name.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(scratch_.get("dump"), "new");
  // A file written again keeps its mode; anything else gives a new file's.
  EXPECT_EQ(info.st_mode & 07777,
            GetParam().before == kOldFile || GetParam().before == kHardLink ? 0600 : plainCreateMode());
  switch (GetParam().before) {
    case kLinkToFile:
    case kHardLink:
      EXPECT_EQ(scratch_.get("target"), "precious");
      break;
    case kDanglingLink:
      EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was created";
      break;
    default:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(WhatStoodAtTheName, FreshFileTest,
                         ::testing::Values(FreshCase{"Nothing", kNothing},
                                           FreshCase{"OldFile", kOldFile},
                                           FreshCase{"LinkToFile", kLinkToFile},
                                           FreshCase{"DanglingLink", kDanglingLink},
                                           FreshCase{"HardLink", kHardLink}),
                         [](const ::testing::TestParamInfo<FreshCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(FreshFile, RefusesWhatCannotBeReplaced) {
  TestTempDir scratch("freshfile");
  // A directory at the name is not removed, and no directory means no file.
  ASSERT_EQ(mkdir(scratch.path("folder").c_str(), 0700), 0);
  EXPECT_EQ(createFreshFile(scratch.path("folder")), nullptr);
  EXPECT_EQ(access(scratch.path("folder").c_str(), F_OK), 0);
  EXPECT_EQ(createFreshFile(scratch.path("missing/dump")), nullptr);
}

}  // namespace
