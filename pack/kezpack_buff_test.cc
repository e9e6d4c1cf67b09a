/*
 * Tests three helpers. The first is Buff's rule that a buffer is filled only when empty and freed
 * only when full. The second is Offset's saving and restoring of a stream position, and the third
 * is Util's file size, existence and number-to-text helpers. Each test drives one object through a
 * sequence of calls and checks its state after each step.
 */
#include "kezpack_buff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "kezpack_offset.h"
#include "kezpack_util.h"
#include "test_temp_file.h"

namespace {

using KEZPACK::Buff;

// The text Buff gives when asked to fill a buffer that is not empty.
const char kGrabRefused[] = "internal error [kezpack:1222]";

TEST(KezpackBuff, FillOnlyWhenEmptyFreeOnlyWhenFull) {
  Buff buffer;
  EXPECT_TRUE(buffer.cangrab());
  EXPECT_FALSE(buffer.candrop());
  EXPECT_EQ(buffer.test(), "");

  EXPECT_EQ(buffer.grab(0), "");  // nothing allocated: still empty
  EXPECT_TRUE(buffer.cangrab());
  EXPECT_EQ(buffer.bytes(), nullptr);

  ASSERT_EQ(buffer.grab(10), "");
  EXPECT_EQ(buffer.length(), 10u);
  EXPECT_NE(buffer.bytes(), nullptr);
  EXPECT_FALSE(buffer.cangrab());
  EXPECT_TRUE(buffer.candrop());
  EXPECT_EQ(buffer.grab(5), kGrabRefused);  // a full buffer is never overwritten
  EXPECT_EQ(buffer.length(), 10u);

  EXPECT_EQ(buffer.drop(), "");
  EXPECT_TRUE(buffer.cangrab());
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.drop(), "");  // dropping an empty buffer does nothing
}

TEST(KezpackBuff, CopyFromTakesTheOthersBytes) {
  Buff source;
  ASSERT_EQ(source.grab(3), "");
  memcpy(source.bytes(), "abc", 3);
  Buff copy;
  ASSERT_EQ(copy.copyfrom(source), "");
  ASSERT_EQ(copy.length(), 3u);
  EXPECT_EQ(memcmp(copy.bytes(), "abc", 3), 0);
  EXPECT_NE(copy.bytes(), source.bytes());
  // The copy is now full, so a second copy into it is refused.
  EXPECT_EQ(copy.copyfrom(source), kGrabRefused);

  Buff empty;
  Buff target;
  // Copying an empty buffer comes down to grab(0), which leaves the target empty.
  EXPECT_EQ(target.copyfrom(empty), "");
  EXPECT_TRUE(target.cangrab());
}

TEST(KezpackBuff, AdoptTakesOverAMallocdBlock) {
  Buff buffer;
  unsigned char* block = static_cast<unsigned char*>(malloc(4));
  ASSERT_EQ(buffer.adopt(block, 4), "");
  EXPECT_EQ(buffer.bytes(), block);
  unsigned char* second = static_cast<unsigned char*>(malloc(4));
  EXPECT_EQ(buffer.adopt(second, 4), kGrabRefused);
  free(second);  // refused: still ours

  Buff none;
  EXPECT_EQ(none.adopt(static_cast<unsigned char*>(malloc(1)), 0), "");  // freed, stays empty
  EXPECT_TRUE(none.cangrab());
  EXPECT_EQ(none.adopt(nullptr, 0), "");
  // A null block with a nonzero length is refused and the buffer stays empty.
  EXPECT_EQ(none.adopt(nullptr, 8), "bad data");
  EXPECT_TRUE(none.cangrab());
}

TEST(KezpackOffset, RewindReturnsToTheRecordedPosition) {
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  fputs("0123456789", stream);
  rewind(stream);
  fgetc(stream);
  // The offset records position 1, after '0' was read. Two more reads reach 3, and rewind goes
  // back to 1, so '1' comes next. One more read reaches 3, update records it, and the next rewind
  // returns there, giving '3'.
  KEZPACK::Offset offset(stream);
  ASSERT_TRUE(offset.isvalid());
  fgetc(stream);
  fgetc(stream);
  ASSERT_TRUE(offset.rewind());
  EXPECT_EQ(fgetc(stream), '1');
  fgetc(stream);
  ASSERT_TRUE(offset.update());
  fgetc(stream);
  ASSERT_TRUE(offset.rewind());
  EXPECT_EQ(fgetc(stream), '3');
  fclose(stream);
}

TEST(KezpackOffset, FailureIsSticky) {
  KEZPACK::Offset none(nullptr);
  EXPECT_FALSE(none.isvalid());
  EXPECT_FALSE(none.rewind());
  EXPECT_FALSE(none.update());

  // A pipe has no position: the first save fails, and the offset stays
  // invalid however often it is asked again.
  FILE* pipe = popen("true", "r");
  ASSERT_NE(pipe, nullptr);
  KEZPACK::Offset unseekable(pipe);
  EXPECT_FALSE(unseekable.isvalid());
  EXPECT_FALSE(unseekable.update());
  EXPECT_FALSE(unseekable.rewind());
  pclose(pipe);
}

TEST(KezpackUtil, FileSizeExistenceAndText) {
  TestTempFile file("kezpack_util");
  file.write({'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(KEZPACK::Util::filesize(file.path), 5);
  EXPECT_TRUE(KEZPACK::Util::fileExists(file.path));
  ASSERT_EQ(std::remove(file.path.c_str()), 0);
  // A path that no longer exists has size -1.
  EXPECT_EQ(KEZPACK::Util::filesize(file.path), -1);
  EXPECT_FALSE(KEZPACK::Util::fileExists(file.path));
  EXPECT_TRUE(KEZPACK::Util::fileExists("/tmp"));  // any directory entry counts

  EXPECT_EQ(KEZPACK::Util::as_string(0), "0");
  // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // an int.
  EXPECT_EQ(KEZPACK::Util::as_string(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(KEZPACK::Util::as_string(2), "2");
}

}  // namespace
