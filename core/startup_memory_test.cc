#include "startup_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(StartupMemoryTest, ReturnsWhereTheAddressSpaceCanBeHad) {
  STARTUP_MEMORY::require(STARTUP_MEMORY::kBytes, "short of memory\n");
  SUCCEED();
}

TEST(StartupMemoryTest, EndsTheProcessWithStatusOneWhereItCannot) {
  // More than any address space holds: the mapping fails, sanitizer or not.
  EXPECT_EXIT(STARTUP_MEMORY::require(SIZE_MAX / 2, "short of memory\n"),
              testing::ExitedWithCode(1), "");
}

}  // namespace
