/*
 * Table checks of mask_match's failing index and of get_int's length and range limits, with null
 * inputs for each.
 */
#include "xtime_internal.h"

#include <gtest/gtest.h>

namespace {

using xtime_internal::get_int;
using xtime_internal::mask_match;

TEST(XTimeInternalTest, MaskMatchGivesTheFirstFailingIndex) {
  struct Case {
    const char* mask;
    const char* text;
    int result;
  };
  // The rows cover a full match, digit placeholders matching any digits, a text too long, one too
  // short, a missing digit and a wrong separator. An empty mask matches only empty text.
  const Case cases[] = {
      {"1234-12-12", "2010-01-05", -1}, {"1234-12-12", "0000-99-99", -1},
      {"1234-12-12", "2010-01-05x", 10}, {"1234-12-12", "2010-01", 7},
      {"1234-12-12", "2010-1-05", 6},   {"1234-12-12", "2010/01/05", 4},
      {"1234-12-12", "", 0},            {"12:12:12", "ab:cd:ef", 0},
      {"12:12:12", "12:34:5", 7},       {"", "", -1},
      {"", "x", 0},                     {nullptr, "2010", 0},
      {"1234", nullptr, 0},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(mask_match(row.mask, row.text), row.result)
        << (row.mask ? row.mask : "null") << " / " << (row.text ? row.text : "null");
  }
}

TEST(XTimeInternalTest, GetIntReadsTheFirstNCharacters) {
  EXPECT_EQ(get_int("2010-01-05", 4), 2010);
  EXPECT_EQ(get_int("05", 2), 5);
  EXPECT_EQ(get_int("0000000042", 10), 42);
  EXPECT_EQ(get_int("12", 5), 12);  // a short text ends the copy
  EXPECT_EQ(get_int("9999999999", 10), -1);
  EXPECT_EQ(get_int("123", 0), -1);
  // n of 11 is refused before any copy, since the buffer holds 10 characters and a terminator.
  EXPECT_EQ(get_int("12345678901", 11), -1);
  EXPECT_EQ(get_int(nullptr, 2), -1);
}

}  // namespace
