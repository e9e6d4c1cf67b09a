/*
 * Checks XCLOCK through its public members: range checks and the -1 getters, both text forms,
 * copying and ordering, and clock arithmetic with its day carry and borrow, including counts at
 * the int limit and refused calls.
 */
#include "xclock.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

TEST(XClockTest, ValidityAndGetters) {
  const XCLOCK valid_times[] = {XCLOCK(0, 0, 0), XCLOCK(23, 59, 59), XCLOCK(9, 5, 30)};
  for (const XCLOCK& value : valid_times) EXPECT_TRUE(value.isValid()) << value.iso();
  // Each row breaks one bound by a single unit, plus INT_MIN; the fourth column is the
  // millisecond, reachable only through the four-field set.
  const int invalid_times[][4] = {{24, 0, 0, 0},  {23, 60, 0, 0}, {23, 59, 60, 0}, {-1, 0, 0, 0},
                                  {0, -1, 0, 0},  {0, 0, -1, 0},  {0, 0, 0, -1},   {0, 0, 0, 1000},
                                  {INT_MIN, 0, 0, 0}};
  for (const auto& fields : invalid_times) {
    // Starting from a valid time shows that set itself clears the flag.
    XCLOCK value(12, 0, 0);
    EXPECT_FALSE(value.set(fields[0], fields[1], fields[2], fields[3]));
    EXPECT_EQ(value.iso(), "ERROR");
    EXPECT_EQ(value.hms(1), "ERROR");
    EXPECT_EQ(value.getHour(), -1);
    EXPECT_EQ(value.getMinute(), -1);
    EXPECT_EQ(value.getSecond(), -1);
    EXPECT_EQ(value.getMilliSecond(), -1);
  }
  XCLOCK value(9, 5, 30);
  EXPECT_TRUE(value.set(9, 5, 30, 999));
  EXPECT_EQ(value.getMilliSecond(), 999);
  EXPECT_EQ(value.iso(), "09:05:30");
  // The three-field setter resets the millisecond.
  EXPECT_TRUE(value.set(9, 5, 31));
  EXPECT_EQ(value.getMilliSecond(), 0);
}

TEST(XClockTest, HoursAndMinutesStyle) {
  const XCLOCK value(9, 5, 30);
  EXPECT_EQ(value.hms(0), "09:05");
  // Negative counts take the same path as zero.
  EXPECT_EQ(value.hms(-3), "09:05");
  EXPECT_EQ(value.hms(1), "09:05:30");
  EXPECT_EQ(value.hms(7), "09:05:30");
}

TEST(XClockTest, CopiesKeepTheMillisecondAndComparisonIgnoresIt) {
  XCLOCK source(9, 5, 30);
  source.set(9, 5, 30, 250);
  const XCLOCK copied(source);
  EXPECT_EQ(copied.getMilliSecond(), 250);
  XCLOCK assigned(0, 0, 0);
  assigned = source;
  EXPECT_EQ(assigned.getMilliSecond(), 250);
  EXPECT_TRUE(assigned.set(XCLOCK(1, 2, 3)));
  EXPECT_EQ(assigned.iso(), "01:02:03");

  XCLOCK other(9, 5, 30);
  other.set(9, 5, 30, 1);
  // Equal although milliseconds 250 and 1 differ, because compare reads only hour, minute and
  // second.
  EXPECT_TRUE(source == other);
  EXPECT_TRUE(XCLOCK(9, 5, 30) < XCLOCK(9, 5, 31));
  EXPECT_TRUE(XCLOCK(9, 6, 0) > XCLOCK(9, 5, 59));
  EXPECT_TRUE(XCLOCK(10, 0, 0) >= XCLOCK(9, 59, 59));
  EXPECT_TRUE(XCLOCK(8, 59, 59) <= XCLOCK(9, 0, 0));
  EXPECT_TRUE(XCLOCK(8, 59, 59) != XCLOCK(9, 0, 0));
  // Fields far apart still order by sign.
  const XCLOCK lowest(INT_MIN, 0, 0);
  // The difference of these hours overflows an int, so compare returns only its sign.
  const XCLOCK highest(INT_MAX, 0, 0);
  EXPECT_LT(XCLOCK::compare(&lowest, &highest), 0);
  EXPECT_GT(XCLOCK::compare(&highest, &lowest), 0);
}

TEST(XClockTest, AddCarriesWholeDaysAndSubtractBorrowsThem) {
  struct Case {
    XCLOCK start;
    bool subtract;
    int hours, minutes, seconds;
    const char* after;
    int days;
  };
  // Row four traced: 21:19:14 less 73 seconds borrows 1 minute and leaves 1 second, less 139
  // minutes borrows 2 hours and leaves 0, less 93 hours borrows 3 days and leaves 0, giving
  // 00:00:01 and 3.
  const Case cases[] = {
      {XCLOCK(23, 59, 59), false, 0, 0, 1, "00:00:00", 1},
      {XCLOCK(0, 0, 0), true, 0, 0, 1, "23:59:59", 1},
      {XCLOCK(0, 0, 1), false, 91, 138, 73, "21:19:14", 3},
      {XCLOCK(21, 19, 14), true, 91, 138, 73, "00:00:01", 3},
      {XCLOCK(12, 30, 30), false, 0, 0, 0, "12:30:30", 0},
      {XCLOCK(12, 30, 30), true, 0, 0, 0, "12:30:30", 0},
      {XCLOCK(12, 30, 30), true, 12, 30, 30, "00:00:00", 0},
      {XCLOCK(12, 30, 30), true, 12, 30, 31, "23:59:59", 1},
      {XCLOCK(0, 0, 0), false, 48, 0, 0, "00:00:00", 2},
      {XCLOCK(0, 0, 0), true, 48, 0, 0, "00:00:00", 2},
      {XCLOCK(0, 0, 0), true, 0, 0, 86401, "23:59:59", 2},
      // Counts at the int limit (results from Python): no overflow, and the
      // days still fit an int.
      {XCLOCK(23, 59, 59), false, INT_MAX, INT_MAX, INT_MAX, "12:21:06", 90994649},
      {XCLOCK(0, 0, 0), true, INT_MAX, INT_MAX, INT_MAX, "11:38:53", 90994649},
  };
  // Each row is copied, since cases is const while add and subtract change start.
  for (Case row : cases) {
    const std::string label = std::string(row.subtract ? "subtract from " : "add to ") +
                              row.start.iso();
    // Neither call can produce -7, so it shows whether the out parameter was written.
    int days = -7;
    const bool result = row.subtract
                            ? row.start.subtract(row.hours, row.minutes, row.seconds, days)
                            : row.start.add(row.hours, row.minutes, row.seconds, days);
    EXPECT_TRUE(result) << label;
    EXPECT_EQ(row.start.iso(), row.after) << label;
    EXPECT_EQ(days, row.days) << label;
  }
}

TEST(XClockTest, RefusedArithmeticChangesNothing) {
  const int refused[][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const auto& counts : refused) {
    XCLOCK value(12, 30, 30);
    int carry = -7;
    EXPECT_FALSE(value.add(counts[0], counts[1], counts[2], carry));
    // add refuses before touching its out parameter, whereas subtract has already set it to 0.
    EXPECT_EQ(carry, -7);
    int borrowed = -7;
    EXPECT_FALSE(value.subtract(counts[0], counts[1], counts[2], borrowed));
    EXPECT_EQ(borrowed, 0);
    EXPECT_EQ(value.iso(), "12:30:30");
  }
  XCLOCK invalid(24, 0, 0);
  int days = -7;
  EXPECT_FALSE(invalid.add(0, 0, 1, days));
  EXPECT_EQ(days, -7);
  EXPECT_FALSE(invalid.subtract(0, 0, 1, days));
  EXPECT_EQ(days, 0);
  // Refused arithmetic keeps the out-of-range fields, so compare against a fresh 24:00:00 gives 0.
  const XCLOCK unchanged(24, 0, 0);
  EXPECT_EQ(XCLOCK::compare(&invalid, &unchanged), 0);
}

}  // namespace
