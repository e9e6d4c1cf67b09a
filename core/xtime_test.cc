#include "xtime.h"

#include <gtest/gtest.h>

namespace {

TEST(XTimeTest, ReadsAndWritesTheDateTimeForm) {
  XTIME value("2010-01-05T09:05:30");
  EXPECT_TRUE(value.isValid());
  EXPECT_EQ(value.iso(), "2010-01-05T09:05:30");
}

}  // namespace
