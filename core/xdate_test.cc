/*
 * Exercises XDATE through its public members: hidden fields of invalid dates, the dmy styles,
 * calendar tables and the month-name lookup, age counting, and date arithmetic both inside the
 * calendar and leaving it. Several tests turn the exception switch off to see the 30-day fallback,
 * which is why the fixture restores it. Conversions to time_t are checked under fixed zones to pin
 * the seconds and the rounding across summer-time changes.
 */
#include "xdate.h"

#include <climits>
#include <gtest/gtest.h>

#include "xtime.h"
#include "xtime_test_zone.h"

namespace {

// Puts the process-wide switch back to its start-up state whatever a test did.
class XDateTest : public ::testing::Test {
 protected:
  void TearDown() override { XTIME::useExceptions(true); }
};

// The thrown std::string is this prefix followed by the daysInMonth message, as the catch blocks
// below compare.
const char kMonthError[] = "XTIME exception: daysInMonth, invalid input";

TEST_F(XDateTest, InvalidDateKeepsItsFieldsButHidesThem) {
  XDATE date(2010, 2, 30);
  EXPECT_FALSE(date.isValid());
  EXPECT_EQ(date.iso(), "ERROR");
  EXPECT_EQ(date.getYear(), -1);
  EXPECT_EQ(date.getMonth(), -1);
  EXPECT_EQ(date.getDay(), -1);
  EXPECT_EQ(date.getMonthName(), "INVALID_MONTH");
  EXPECT_EQ(date.getMonthAbbrev(), "INVALID_MONTH");
  EXPECT_FALSE(date.isLeapYear());
  const XDATE earlier(2010, 2, 28);
  // compare reads the raw fields, so the invalid 2010-02-30 still orders after the 28th.
  EXPECT_GT(XDATE::compare(&date, &earlier), 0);

  EXPECT_TRUE(date.set(2010, 3, 30));
  EXPECT_EQ(date.iso(), "2010-03-30");
  EXPECT_EQ(date.getMonthName(), "March");
  EXPECT_EQ(date.getMonthAbbrev(), "Mar");

  // Assignment recomputes the flag, a copy takes it as it stands.
  XDATE assigned(2000, 1, 1);
  assigned = XDATE(-5, 1, 1);
  EXPECT_FALSE(assigned.isValid());
  EXPECT_TRUE(assigned.set(XDATE(2004, 2, 29)));
  const XDATE copied(assigned);
  EXPECT_EQ(copied.iso(), "2004-02-29");
}

TEST_F(XDateTest, DmyStyles) {
  const std::pair<int, const char*> cases[] = {
      {1, "05/01/2010"},      {20, "5 Jan 2010"},       {21, "05 Jan 2010"},
      {30, "5 January 2010"}, {31, "05 January 2010"}, {0, "5/1/2010"},
      {2, "5/1/2010"},        {-1, "5/1/2010"}};
  const XDATE date(2010, 1, 5);
  for (const auto& [style, text] : cases) EXPECT_EQ(date.dmy(style), text) << style;
  EXPECT_EQ(XDATE(2010, 12, 25).dmy(31), "25 December 2010");
  // Every style, the default included, gives ERROR for an invalid date before the month tables are
  // indexed.
  for (const auto& [style, text] : cases) EXPECT_EQ(XDATE(2010, 1, 32).dmy(style), "ERROR");
}

TEST_F(XDateTest, CalendarFunctions) {
  // 1800 and 1900 are centuries not divisible by 400, so common years; 2036 is the last leap year
  // in range.
  const std::pair<int, bool> leap_years[] = {{2000, true},  {2004, true},  {1900, false},
                                             {2001, false}, {1800, false}, {2036, true}};
  for (const auto& [year, leap] : leap_years) {
    EXPECT_EQ(XDATE::isLeapYear(year), leap) << year;
    EXPECT_EQ(XDATE::daysInYear(year), leap ? 366 : 365) << year;
    EXPECT_EQ(XDATE::daysInMonth(year, 2), leap ? 29 : 28) << year;
  }
  EXPECT_TRUE(XDATE(2004, 1, 1).isLeapYear());
  EXPECT_FALSE(XDATE(1900, 1, 1).isLeapYear());
  EXPECT_EQ(XDATE::daysInMonth(2010, 1), 31);
  EXPECT_EQ(XDATE::daysInMonth(2010, 4), 30);
  EXPECT_EQ(XDATE::daysInMonth(2037, 12), 31);
  EXPECT_EQ(XDATE::daysInMonth(1800, 1), 31);
}

TEST_F(XDateTest, DaysInMonthThrowsOutsideTheCalendarWhileTheSwitchIsOn) {
  // Each row breaks one bound: years just outside 1800-2037, months 0 and 13, and both negative.
  const std::pair<int, int> refused[] = {{1799, 1}, {2038, 1}, {2010, 0}, {2010, 13}, {-1, -1}};
  for (const auto& [year, month] : refused) {
    try {
      XDATE::daysInMonth(year, month);
      // Reached only when no exception left the call.
      ADD_FAILURE() << year << "-" << month << ": no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, kMonthError);
    }
  }
  XTIME::useExceptions(false);
  // With the switch off the error call returns and the fallback length 30 comes back.
  for (const auto& [year, month] : refused) EXPECT_EQ(XDATE::daysInMonth(year, month), 30);
}

TEST_F(XDateTest, MonthNamesMatchByPrefixOfAtLeastThreeLetters) {
  // A text must be a prefix of a full name: one longer than the name, shorter than three letters,
  // empty, with a trailing space, or null gives -1.
  const std::pair<const char*, int> cases[] = {
      {"mar", 3},  {"MAY", 5},   {"Sept", 9},  {"june", 6},     {"Dec", 12},
      {"jan", 1},  {"JANUARY", 1}, {"ju", -1}, {"junes", -1},   {"De", -1},
      {"", -1},    {"xyz", -1},  {"jun ", -1}, {"December", 12}, {nullptr, -1}};
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(XDATE::monthNameToNumber(text), number) << (text ? text : "null");
  }
}

// One row of arithmetic: the start date, the direction, the counts, and the expected return and
// iso text.
struct ArithmeticCase {
  XDATE start;
  bool subtract;
  int years, days;
  bool result;
  const char* after;
};

// Across month and year ends, and the difference between the two
// directions on 29 February: add carries into March, subtract clamps to the
// 28th. Expected dates of the day steps are from Python's datetime.
TEST_F(XDateTest, AddAndSubtractAcrossMonthAndYearEnds) {
  // Day steps cross month, year and leap boundaries both ways: 1999-12-31 plus 60 days passes 31
  // in January and reaches 2000-02-29, and 2000-03-01 less one day steps back to it.
  const ArithmeticCase cases[] = {
      {XDATE(2004, 2, 29), false, 1, 0, true, "2005-03-01"},
      {XDATE(2004, 2, 29), true, 1, 0, true, "2003-02-28"},
      {XDATE(2004, 2, 29), false, 4, 0, true, "2008-02-29"},
      {XDATE(2004, 2, 29), true, 4, 0, true, "2000-02-29"},
      {XDATE(2004, 2, 29), true, 104, 0, true, "1900-02-28"},
      {XDATE(2004, 2, 29), true, 1, 29, true, "2003-01-31"},
      {XDATE(2005, 3, 31), true, 1, 31, true, "2004-02-29"},
      {XDATE(2004, 3, 1), true, 1, 1, true, "2003-02-28"},
      {XDATE(2004, 1, 31), false, 1, 30, true, "2005-03-02"},
      {XDATE(2010, 12, 31), false, 0, 1, true, "2011-01-01"},
      {XDATE(2011, 1, 1), true, 0, 1, true, "2010-12-31"},
      {XDATE(2010, 1, 31), false, 0, 29, true, "2010-03-01"},
      {XDATE(2010, 3, 1), true, 0, 29, true, "2010-01-31"},
      {XDATE(1999, 12, 31), false, 0, 60, true, "2000-02-29"},
      {XDATE(2000, 3, 1), true, 0, 1, true, "2000-02-29"},
      {XDATE(1900, 2, 28), false, 0, 1, true, "1900-03-01"},
      {XDATE(2000, 1, 1), false, 0, 366, true, "2001-01-01"},
      {XDATE(2001, 1, 1), true, 0, 366, true, "2000-01-01"},
      {XDATE(2000, 1, 1), false, 37, 0, true, "2037-01-01"},
      {XDATE(2000, 12, 31), false, 2, 480, true, "2004-04-24"},
      {XDATE(2010, 1, 5), false, 0, 0, true, "2010-01-05"},
      {XDATE(2010, 1, 5), true, 0, 0, true, "2010-01-05"},
      // Moving by years alone never reaches the month table when leaving
      // the calendar backwards: the result is simply invalid.
      {XDATE(2010, 1, 5), true, 300, 0, false, "ERROR"},
      // Refused: nothing changes.
      {XDATE(2010, 1, 5), false, -1, 0, false, "2010-01-05"},
      {XDATE(2010, 1, 5), false, 0, -1, false, "2010-01-05"},
      {XDATE(2010, 1, 5), true, -1, 0, false, "2010-01-05"},
      {XDATE(2010, 1, 5), true, 0, -1, false, "2010-01-05"},
      {XDATE(2010, 2, 30), false, 0, 1, false, "ERROR"},
      {XDATE(2010, 2, 30), true, 0, 1, false, "ERROR"},
  };
  // Rows are copied because cases is const while add and subtract change start.
  for (ArithmeticCase row : cases) {
    const XDATE before(row.start);
    const std::string label = std::string(row.subtract ? "subtract " : "add ") +
                              std::to_string(row.years) + "y " + std::to_string(row.days) +
                              "d from " + before.iso();
    bool result = false;
    // ASSERT_NO_THROW stops the test if any in-calendar row reaches daysInMonth's error.
    ASSERT_NO_THROW(result = row.subtract ? row.start.subtract(row.years, row.days)
                                          : row.start.add(row.years, row.days))
        << label;
    EXPECT_EQ(result, row.result) << label;
    EXPECT_EQ(row.start.iso(), row.after) << label;
    // For a refused invalid start the fields must also be untouched, which only compare can see
    // behind the ERROR text.
    if (!row.result && std::string(row.after) == "ERROR" && !before.isValid()) {
      EXPECT_EQ(XDATE::compare(&row.start, &before), 0) << label;
    }
  }
  // 2010-12-31 plus one day carries into month 13, wrapped to 2011-01-01; plus 31 more is day 32
  // of January, leaving 2011-02-01.
  XDATE date(2010, 12, 31);
  EXPECT_TRUE(date.add(1));
  EXPECT_TRUE(date += 31);
  EXPECT_EQ(date.iso(), "2011-02-01");
}

// Carrying a date out of the calendar reaches daysInMonth with a year it
// refuses: a throw while the switch is on, 30-day months and an invalid
// result while it is off. Counts too large for an int field take the same
// road without overflowing.
TEST_F(XDateTest, ArithmeticLeavingTheCalendarThrowsOrGivesAnInvalidDate) {
  // The first four rows leave the calendar through the month loops; the last four fail the
  // overflow guards before any field changes, so their expected text is the start date.
  const ArithmeticCase cases[] = {
      {XDATE(2037, 12, 31), false, 0, 1, false, "ERROR"},
      {XDATE(2010, 1, 5), false, 28, 0, false, "ERROR"},
      {XDATE(1800, 1, 1), true, 0, 1, false, "ERROR"},
      {XDATE(1800, 3, 1), true, 0, 61, false, "ERROR"},
      {XDATE(2010, 1, 5), false, INT_MAX, 0, false, "2010-01-05"},
      {XDATE(2010, 1, 5), false, 0, INT_MAX, false, "2010-01-05"},
      {XDATE(2010, 1, 5), false, INT_MAX - 2000, INT_MAX - 31, false, "2010-01-05"},
      {XDATE(2010, 1, 5), true, INT_MAX, INT_MAX, false, "2010-01-05"},
  };
  for (const ArithmeticCase& row : cases) {
    XDATE date(row.start);
    const std::string label = std::string(row.subtract ? "subtract " : "add ") +
                              std::to_string(row.years) + "y " + std::to_string(row.days) +
                              "d from " + date.iso();
    // Every row must throw: the loop rows through daysInMonth, the guarded rows through the same
    // error call.
    try {
      row.subtract ? date.subtract(row.years, row.days) : date.add(row.years, row.days);
      ADD_FAILURE() << label << ": no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, kMonthError) << label;
    }
  }
  // From here XTIME::error returns instead of throwing, so each call runs to its result.
  XTIME::useExceptions(false);
  for (ArithmeticCase row : cases) {
    const std::string start = row.start.iso();
    const bool result =
        row.subtract ? row.start.subtract(row.years, row.days) : row.start.add(row.years, row.days);
    EXPECT_EQ(result, row.result) << start;
    EXPECT_EQ(row.start.iso(), row.after) << start;
  }
  // With 30-day months past the end: 2037-12-31 + 1 day is "2038-01-01".
  XDATE past_end(2037, 12, 31);
  // Day 32 of December leaves day 1 of month 13, wrapped to January 2038, where the fallback
  // length 30 holds day 1, so the fields read 2038-01-01.
  past_end.add(0, 1);
  const XDATE expected(2038, 1, 1);
  EXPECT_EQ(XDATE::compare(&past_end, &expected), 0);
  XDATE before_start(1800, 1, 1);
  // Day 0 steps back into December 1799, whose fallback length 30 gives day 30.
  before_start.subtract(0, 1);
  const XDATE expected_before(1799, 12, 30);
  EXPECT_EQ(XDATE::compare(&before_start, &expected_before), 0);
}

TEST_F(XDateTest, AgeCountsWholeYearsToTheDay) {
  struct Case {
    XDATE born;
    XDATE day;
    int age;
  };
  // 1800-01-01 to 2037-12-31 spans the whole calendar and gives 237, since 31 December is past 1
  // January; 2038-01-01 is an invalid day, so -1.
  const Case cases[] = {
      {XDATE(1980, 6, 15), XDATE(1980, 6, 15), 0},
      {XDATE(1980, 6, 15), XDATE(2010, 6, 15), 30},  // the birthday itself counts
      {XDATE(1980, 6, 15), XDATE(2010, 6, 14), 29},
      {XDATE(1980, 6, 15), XDATE(2010, 5, 31), 29},  // an earlier month
      {XDATE(1980, 6, 15), XDATE(2010, 12, 31), 30},
      {XDATE(1980, 2, 29), XDATE(2010, 2, 28), 29},  // no 29th in a common year
      {XDATE(1980, 2, 29), XDATE(2010, 3, 1), 30},
      {XDATE(1980, 2, 29), XDATE(2012, 2, 29), 32},
      {XDATE(1800, 1, 1), XDATE(2037, 12, 31), 237},
      {XDATE(2010, 6, 16), XDATE(2010, 6, 15), -1},  // after the day
      {XDATE(2010, 2, 30), XDATE(2010, 6, 15), -1},  // invalid either side
      {XDATE(2010, 1, 1), XDATE(2038, 1, 1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.born.iso() + " to " + c.day.iso());
    EXPECT_EQ(c.born.getAgeOn(c.day), c.age);
  }
}

TEST_F(XDateTest, AgeIsCountedToToday) {
  // Today is taken on both sides of the count, so that a run across
  // midnight tries again; from 2038 on no today is a valid date.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const XDATE before;
    // GTEST_SKIP ends the test, so no age is computed against an invalid today.
    if (!before.isValid()) GTEST_SKIP() << "the clock is past the last valid date";
    const XDATE born(1980, 2, 29);
    const int age = born.getAge();
    const XDATE after;
    if (XDATE::compare(&before, &after) != 0) continue;
    EXPECT_EQ(age, born.getAgeOn(before));
    EXPECT_EQ(before.getAge(), 0);
    return;
  }
  FAIL() << "the day kept changing";
}

TEST_F(XDateTest, StructTmHoldsMidnightWithCLibraryOffsets) {
  const struct tm broken = XDATE(2010, 1, 5).asStructTm();
  EXPECT_EQ(broken.tm_sec, 0);
  EXPECT_EQ(broken.tm_min, 0);
  EXPECT_EQ(broken.tm_hour, 0);
  EXPECT_EQ(broken.tm_mday, 5);
  EXPECT_EQ(broken.tm_mon, 0);
  // tm_year counts from 1900 and tm_mon from 0: 2010 gives 110, January gives 0.
  EXPECT_EQ(broken.tm_year, 110);
  EXPECT_EQ(broken.tm_isdst, -1);
  // An invalid date passes its -1 getter values through the same offsets: month -1 - 1 = -2, year
  // -1 - 1900 = -1901.
  const struct tm invalid = XDATE(2010, 2, 30).asStructTm();
  EXPECT_EQ(invalid.tm_mday, -1);
  EXPECT_EQ(invalid.tm_mon, -2);
  EXPECT_EQ(invalid.tm_year, -1901);
}

TEST_F(XDateTest, EpochSecondsAndDayCountsFollowTheLocalZone) {
  {
    ScopedZone zone("Europe/London");
    EXPECT_EQ(XDATE(2010, 7, 1).asTimeT(), 1277938800);  // date -d, TZ=Europe/London
    // Summer time begins on 28 March 2010 and ends on 31 October: the 23
    // and 25 hour days still count as one day each.
    EXPECT_EQ(XDATE(2010, 3, 29).daysSince(XDATE(2010, 3, 27)), 2);
    // The reverse order gives -2, since flooring -1.46 rounds down just as +2.46 rounds to 2.
    EXPECT_EQ(XDATE(2010, 3, 27).daysSince(XDATE(2010, 3, 29)), -2);
    EXPECT_EQ(XDATE(2010, 11, 1).daysSince(XDATE(2010, 10, 30)), 2);
    EXPECT_EQ(XDATE(2010, 7, 1).daysSince(XDATE(2010, 1, 1)), 181);
  }
  {
    ScopedZone zone("UTC");
    // 3600 seconds after the London value, whose midnight fell in summer time one hour ahead of
    // UTC.
    EXPECT_EQ(XDATE(2010, 7, 1).asTimeT(), 1277942400);
    EXPECT_EQ(XDATE(1970, 1, 1).asTimeT(), 0);
  }
  // 365 days: no 29 February lies between these dates.
  EXPECT_EQ(XDATE(2010, 1, 5).daysSince(XDATE(2009, 1, 5)), 365);
  // The longest span the calendar allows; the result fits the int return.
  EXPECT_EQ(XDATE(2037, 12, 31).daysSince(XDATE(1800, 1, 1)), 86927);
  // An invalid date returns -1 before mktime is called.
  EXPECT_EQ(XDATE(2010, 2, 30).asTimeT(), -1);
  EXPECT_EQ(XDATE(2010, 2, 30).daysSince(XDATE(2010, 1, 1)), 0);
  EXPECT_EQ(XDATE(2010, 1, 1).daysSince(XDATE(2010, 2, 30)), 0);
  // An XTIME as a whole decides: an invalid time of day stops the count.
  EXPECT_EQ(XDATE(2010, 1, 10).daysSince(XTIME("2010-01-05T25:00:00")), 0);
  // A valid time of day still counts whole days between the dates: five.
  EXPECT_EQ(XDATE(2010, 1, 10).daysSince(XTIME("2010-01-05T12:00:00")), 5);
}

}  // namespace
