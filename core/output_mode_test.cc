#include "output_mode.h"
#include "test_temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// No earlier file at the name.
constexpr mode_t kNone = 01000;

// An output made from a source: its mode is at most the source's bits, for
// a new file within the umask, for one that replaces another within the
// earlier file's mode; and the file is created with no bit it is not to
// have, so that it is never readable by more while it is written.
TEST(OutputModeTest, AnOutputIsNeverMoreOpenThanItsSource) {
  TestTempDir scratch("outputmode");
  const mode_t plain = plainCreateMode();
  const struct {
    mode_t earlier;
    mode_t source;
    mode_t expected;
  } cases[] = {
      {kNone, kNoSource, plain},
      {kNone, 0600, plain & 0600},
      {kNone, 0640, plain & 0640},
      {kNone, 0755, plain & 0755},
      {kNone, 0, 0},
      {0664, kNoSource, 0664},
      {0664, 0600, 0600},
      {0644, 0640, 0640},
      {0600, 0644, 0600},
      {0640, 0604, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "earlier " << c.earlier << " source "
                                    << c.source);
    const std::string name = scratch.path("out");
    unlink(name.c_str());
    if (c.earlier != kNone) {
      scratch.put("out", "earlier");
      ASSERT_EQ(chmod(name.c_str(), c.earlier), 0);
    }
    const OutputMode wanted = OutputMode::forName(name, c.source);
    EXPECT_EQ(wanted.mode, c.expected);

    const std::string temporary = scratch.path("out.tmp");
    const int descriptor =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, wanted.creationMode());
    ASSERT_GE(descriptor, 0);
    struct stat info;
    ASSERT_EQ(fstat(descriptor, &info), 0);
    EXPECT_EQ(info.st_mode & 0777 & ~c.expected, 0u) << std::oct << info.st_mode;
    EXPECT_TRUE(wanted.giveTo(descriptor));
    ASSERT_EQ(fstat(descriptor, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.expected);
    close(descriptor);
    unlink(temporary.c_str());
  }
}

TEST(OutputModeTest, SourceBitsAreThePermissionBitsOfTheFile) {
  TestTempDir scratch("outputmode");
  const std::string name = scratch.path("source");
  scratch.put("source", "data");
  for (const mode_t mode : {0600, 0640, 0444, 0755}) {
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    EXPECT_EQ(sourceBitsOf(name), static_cast<mode_t>(mode));
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(sourceBitsOf(descriptor), static_cast<mode_t>(mode));
    close(descriptor);
  }
  // No file: nothing to narrow the output by.
  EXPECT_EQ(sourceBitsOf(scratch.path("missing")), kNoSource);
}

}  // namespace
