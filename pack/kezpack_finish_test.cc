// The end of a run: an output whose data or directory cannot be flushed to
// the disk is a failed write, reported with the texts of a failed close, and
// never takes its final name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kezpack_packer.h"
#include "test_failing_fsync.h"
#include "test_temp_dir.h"

namespace {

using KEZPACK::Packer;

const char kKey[] = "8f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f";

TEST(PackerFinish, AnOutputThatCannotBeFlushedIsNotPublished) {
  TestTempDir scratch("kezpack_finish");
  scratch.put("plain", std::string(100000, 'p'));
  long long inSize = 0, outSize = 0;
  std::string inMd5, outMd5;
  Packer packer;
  ASSERT_EQ(packer.pack(scratch.path("plain"), scratch.path("packed"), SECRET_TEXT(kKey), &inSize, &inMd5,
                        &outSize, &outMd5),
            "");
  for (failing_fsync::Fail what : {failing_fsync::Fail::kFiles, failing_fsync::Fail::kDirectories}) {
    SCOPED_TRACE(static_cast<int>(what));
    failing_fsync::Scope failing(what);
    EXPECT_EQ(packer.unpack(scratch.path("packed"), scratch.path("plain_kez"), SECRET_TEXT(kKey), &inSize,
                            &inMd5, &outSize, &outMd5),
              "failed to close plain file");
    EXPECT_EQ(packer.pack(scratch.path("plain"), scratch.path("again"), SECRET_TEXT(kKey), &inSize, &inMd5,
                          &outSize, &outMd5),
              "failed to close packed file");
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"packed", "plain"}));
  }
}

}  // namespace
