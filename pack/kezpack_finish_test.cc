// The end of a run: an output whose data cannot be flushed to the disk is a
// failed write, reported with the text of a failed close; one whose name or
// directory fails says which, with the system's reason; none takes its final
// name. File systems without hard links, a no-replace rename or a directory
// flush are no failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kezpack_packer.h"
#include "test_failing_fsync.h"
#include "test_temp_dir.h"

namespace {

using KEZPACK::Packer;

const char kKey[] = "8f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f";

class PackerFinish : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.put("plain", std::string(100000, 'p'));
    ASSERT_EQ(pack("packed"), "");
  }
  std::string pack(const std::string& output) {
    return packer_.pack(scratch_.path("plain"), scratch_.path(output), SECRET_TEXT(kKey),
                        &inSize_, &inMd5_, &outSize_, &outMd5_);
  }
  std::string unpack(const std::string& output) {
    return packer_.unpack(scratch_.path("packed"), scratch_.path(output), SECRET_TEXT(kKey),
                          &inSize_, &inMd5_, &outSize_, &outMd5_);
  }

  TestTempDir scratch_{"kezpack_finish"};
  Packer packer_;
  long long inSize_ = 0, outSize_ = 0;
  std::string inMd5_, outMd5_;
};

TEST_F(PackerFinish, AnOutputThatCannotBeFlushedOrNamedFailsTheRun) {
  kez_fs_quirk_set renameFails = kez_fs_quirks::exfat();
  renameFails.rename_errno = EIO;
  renameFails.rename_sources[0] = ".tmp";
  kez_fs_quirk_set dataFails = {};
  dataFails.file_fsync_errno = EIO;
  kez_fs_quirk_set directoryFull = {};
  directoryFull.directory_fsync_errno = ENOSPC;
  // (what fails, the end of the unpacking text and of the packing text,
  // whether the whole outputs keep their names: only a directory's flush
  // fails after the rename, and the run then says that the names may not
  // last)
  const struct {
    const char* label;
    kez_fs_quirk_set quirks;
    const char* unpacking;
    const char* packing;
    bool named;
  } cases[] = {
      {"the data's flush", dataFails, "failed to close plain file", "failed to close packed file",
       false},
      {"the directory's flush", directoryFull,
       "failed to flush directory of plain file - no space left on device",
       "failed to flush directory of packed file - no space left on device", true},
      {"the rename", renameFails, "failed to rename plain file into place - input/output error",
       "failed to rename packed file into place - input/output error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      kez_fs_quirks::Scope failing(c.quirks);
      EXPECT_EQ(unpack("plain_kez"), c.unpacking);
      EXPECT_EQ(pack("again"), c.packing);
    }
    if (c.named) {
      EXPECT_EQ(scratch_.entries(),
                (std::vector<std::string>{"again", "packed", "plain", "plain_kez"}));
      EXPECT_EQ(scratch_.get("plain_kez"), scratch_.get("plain"));
      unlink(scratch_.path("again").c_str());
      unlink(scratch_.path("plain_kez").c_str());
    }
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"packed", "plain"}));
  }
}

TEST_F(PackerFinish, OutputsArePublishedWhereTheFileSystemCanDoLess) {
  // Without hard links and a no-replace rename (exFAT), without permissions
  // (FAT under FUSE), without a directory flush: each output takes its name,
  // and an existing one is still never replaced.
  kez_fs_quirk_set noDirectoryFlush = {};
  noDirectoryFlush.directory_fsync_errno = EINVAL;
  for (const kez_fs_quirk_set& quirks :
       {kez_fs_quirks::exfat(), kez_fs_quirks::fusefat(), noDirectoryFlush}) {
    kez_fs_quirks::Scope lacking(quirks);
    ASSERT_EQ(unpack("plain_kez"), "");
    EXPECT_EQ(scratch_.get("plain_kez"), scratch_.get("plain"));
    ASSERT_EQ(pack("again"), "");
    EXPECT_EQ(outSize_, static_cast<long long>(scratch_.get("again").size()));
    EXPECT_EQ(unpack("plain_kez"), "plain file already exists");
    EXPECT_EQ(pack("again"), "packed file already exists");
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"again", "packed", "plain", "plain_kez"}));
    unlink(scratch_.path("plain_kez").c_str());
    unlink(scratch_.path("again").c_str());
  }
}

}  // namespace
