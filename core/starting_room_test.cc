/*
 * Checks both outcomes of STARTING_ROOM::require: it returns when kBytes can be mapped, and exits
 * with status 1 when SIZE_MAX / 2 cannot be mapped.
 */
#include "starting_room.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(StartingRoomTest, ReturnsWhereTheRoomCanBeHad) {
  STARTING_ROOM::require(STARTING_ROOM::kBytes, "short of memory\n");
  SUCCEED();
}

TEST(StartingRoomTest, EndsTheProcessWithStatusOneWhereItCannot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator reports a size no address space holds, and ends there";
#endif
  // More than any address space holds.
  EXPECT_EXIT(STARTING_ROOM::require(SIZE_MAX / 2, "short of memory\n"),
              testing::ExitedWithCode(1), "");
}

}  // namespace
