/*
 * Tests XTIME together with the XDATE and XCLOCK parts it is built from. They cover reading and
 * writing text, copying, comparison, add, and the conversions between values and seconds since the
 * epoch. Zone-dependent tests switch TZ with ScopedZone and expect figures taken from date(1) in
 * that zone, so they rely on the system zone database. The exception switch and the timerPrint
 * counters are process-wide, so the fixture restores the switch and only one test touches the
 * counters.
 */
#include "xtime.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "xtime_test_zone.h"

namespace {

// Puts the process-wide switch back to its start-up state whatever a test did.
class XTimeTest : public ::testing::Test {
 protected:
  // Two tests turn the switch off, and without this a later test would run with error() silent.
  void TearDown() override { XTIME::useExceptions(true); }
};

// The local date-time of the given seconds since the epoch.
XTIME localAt(time_t seconds) {
  // Starting from a fixed valid value means the result comes from set(seconds) alone.
  XTIME value(2000, 1, 1, 0, 0, 0);
  value.set(seconds);
  return value;
}

enum class Kind { kDate, kClock, kDateTime };

struct ParseCase {
  Kind kind;
  const char* text;
  const char* written;  // iso() after reading; "ERROR" for an invalid value
};

// Every text form the three classes read, their limits and the texts that
// must come out invalid. Each row is read into a value that was valid
// before, so a reader that keeps old fields shows up too.
const ParseCase kParseCases[] = {
    {Kind::kDate, "2010-01-05", "2010-01-05"},
    {Kind::kDate, "05/01/2010", "2010-01-05"},
    {Kind::kDate, "1800-01-01", "1800-01-01"},
    {Kind::kDate, "01/01/1800", "1800-01-01"},
    {Kind::kDate, "2037-12-31", "2037-12-31"},
    {Kind::kDate, "31/12/2037", "2037-12-31"},
    {Kind::kDate, "1799-12-31", "ERROR"},
    {Kind::kDate, "31/12/1799", "ERROR"},
    {Kind::kDate, "2038-01-01", "ERROR"},
    {Kind::kDate, "01/01/2038", "ERROR"},
    {Kind::kDate, "2000-02-29", "2000-02-29"},
    {Kind::kDate, "2004-02-29", "2004-02-29"},
    {Kind::kDate, "29/02/2004", "2004-02-29"},
    {Kind::kDate, "1900-02-29", "ERROR"},
    {Kind::kDate, "2001-02-29", "ERROR"},
    {Kind::kDate, "29/02/1900", "ERROR"},
    {Kind::kDate, "2010-04-31", "ERROR"},
    {Kind::kDate, "2010-00-10", "ERROR"},
    {Kind::kDate, "2010-13-01", "ERROR"},
    {Kind::kDate, "2010-01-00", "ERROR"},
    {Kind::kDate, "01/13/2010", "ERROR"},
    {Kind::kDate, "2010-1-05", "ERROR"},
    {Kind::kDate, "2010-1-5", "ERROR"},
    {Kind::kDate, " 2010-01-05", "ERROR"},
    {Kind::kDate, "2010-01-05 ", "ERROR"},
    {Kind::kDate, "2010-01-05x", "ERROR"},
    {Kind::kDate, "2010/01/05", "ERROR"},
    {Kind::kDate, "05-01-2010", "ERROR"},
    {Kind::kDate, "05/01/10", "ERROR"},
    {Kind::kDate, "+010-01-05", "ERROR"},
    {Kind::kDate, "2010-01-0a", "ERROR"},
    {Kind::kDate, "2010-01-05T09:05:30", "ERROR"},
    {Kind::kDate, "", "ERROR"},
    {Kind::kDate, nullptr, "ERROR"},
    {Kind::kClock, "23:59:59", "23:59:59"},
    {Kind::kClock, "00:00:00", "00:00:00"},
    {Kind::kClock, "09:05:30", "09:05:30"},
    {Kind::kClock, "24:00:00", "ERROR"},
    {Kind::kClock, "23:60:00", "ERROR"},
    {Kind::kClock, "23:59:60", "ERROR"},
    {Kind::kClock, "9:05:30", "ERROR"},
    {Kind::kClock, "09:05", "ERROR"},
    {Kind::kClock, "09:05:30.5", "ERROR"},
    {Kind::kClock, "09-05-30", "ERROR"},
    {Kind::kClock, "-1:05:30", "ERROR"},
    {Kind::kClock, "", "ERROR"},
    {Kind::kClock, nullptr, "ERROR"},
    {Kind::kDateTime, "2010-01-05T09:05:30", "2010-01-05T09:05:30"},
    {Kind::kDateTime, "2010-01-05t09:05:30", "2010-01-05T09:05:30"},
    {Kind::kDateTime, "05/01/2010T09:05:30", "2010-01-05T09:05:30"},
    {Kind::kDateTime, "05/01/2010t09:05:30", "2010-01-05T09:05:30"},
    {Kind::kDateTime, "1800-01-01T00:00:00", "1800-01-01T00:00:00"},
    {Kind::kDateTime, "2037-12-31T23:59:59", "2037-12-31T23:59:59"},
    {Kind::kDateTime, "1799-12-31T23:59:59", "ERROR"},
    {Kind::kDateTime, "2038-01-01T00:00:00", "ERROR"},
    {Kind::kDateTime, "2000-02-29T12:00:00", "2000-02-29T12:00:00"},
    {Kind::kDateTime, "1900-02-29T12:00:00", "ERROR"},
    {Kind::kDateTime, "2010-01-05T24:00:00", "ERROR"},
    {Kind::kDateTime, "2010-01-05T09:05:60", "ERROR"},
    {Kind::kDateTime, "2010-01-05 09:05:30", "ERROR"},
    {Kind::kDateTime, "2010-01-05X09:05:30", "ERROR"},
    {Kind::kDateTime, "2010-01-05T09:05", "ERROR"},
    {Kind::kDateTime, "2010-01-05T09:05:30Z", "ERROR"},
    {Kind::kDateTime, "2010-01-05T9:05:30x", "ERROR"},
    {Kind::kDateTime, "2010-1-005T09:05:30", "ERROR"},
    {Kind::kDateTime, "2010-01-05", "ERROR"},
    {Kind::kDateTime, "", "ERROR"},
    {Kind::kDateTime, nullptr, "ERROR"},
};

// Each row is checked three ways: the setter's result, the constructor from the same text giving
// the same iso(), and the written form.
TEST_F(XTimeTest, TextFormsReadBackExactlyAndBadTextsGiveInvalidValues) {
  for (const ParseCase& row : kParseCases) {
    const std::string label = row.text ? std::string("\"") + row.text + "\"" : "null";
    // A row counts as valid only when its written form is not the invalid marker.
    const bool want_valid = std::string(row.written) != "ERROR";
    // valid starts as the opposite of the expectation, so a setter that threw before assigning
    // would fail the final check.
    bool valid = !want_valid;
    std::string written;
    bool getters_follow_validity = true;
    // The exception switch is on, as in every program: reading must not throw.
    switch (row.kind) {
      case Kind::kDate: {
        XDATE value(2020, 6, 15);
        ASSERT_NO_THROW(valid = value.set(row.text)) << label;
        written = value.iso();
        EXPECT_EQ(XDATE(row.text).iso(), written) << label;
        // A valid date must hold a year of at least 1800, the lower limit in the table. An invalid
        // one must read as -1 through the getter.
        getters_follow_validity = want_valid ? value.getYear() >= 1800 : value.getYear() == -1;
        EXPECT_EQ(value.isValid(), valid) << label;
        break;
      }
      case Kind::kClock: {
        XCLOCK value(12, 30, 45);
        ASSERT_NO_THROW(valid = value.set(row.text)) << label;
        written = value.iso();
        EXPECT_EQ(XCLOCK(row.text).iso(), written) << label;
        getters_follow_validity = want_valid ? value.getHour() >= 0 : value.getHour() == -1;
        EXPECT_EQ(value.isValid(), valid) << label;
        break;
      }
      case Kind::kDateTime: {
        XTIME value(2020, 6, 15, 12, 30, 45);
        ASSERT_NO_THROW(valid = value.set(row.text)) << label;
        written = value.iso();
        EXPECT_EQ(XTIME(row.text).iso(), written) << label;
        EXPECT_EQ(value.isValid(), valid) << label;
        break;
      }
    }
    EXPECT_EQ(written, row.written) << label;
    EXPECT_EQ(valid, want_valid) << label;
    EXPECT_TRUE(getters_follow_validity) << label;
  }
}

TEST_F(XTimeTest, MisshapenDateTimeMarksBothPartsInvalidButKeepsTheirFields) {
  XTIME value(2010, 1, 5, 9, 5, 30);
  // The space at index 10 breaks the 19-character shape, so set() returns false without reaching
  // the part readers.
  EXPECT_FALSE(value.set("2010-01-05 09:05:30"));
  EXPECT_FALSE(value.XDATE::isValid());
  EXPECT_FALSE(value.XCLOCK::isValid());
  // The getters give -1 for an invalid part, although the stored fields still hold 2010 and 9.
  EXPECT_EQ(value.getYear(), -1);
  EXPECT_EQ(value.getHour(), -1);
  // Comparison reads the fields, which the failed read left alone.
  const XTIME before(2010, 1, 5, 9, 5, 30);
  EXPECT_EQ(XTIME::compare(&value, &before), 0);
}

TEST_F(XTimeTest, InvalidTimeOfDayHidesTheWholeValueButNotItsDatePart) {
  // Hour 25 makes only the clock part invalid. The date part keeps 2010-01-05 and still formats
  // through its own methods.
  const XTIME value("2010-01-05T25:00:00");
  EXPECT_FALSE(value.isValid());
  EXPECT_TRUE(value.XDATE::isValid());
  EXPECT_EQ(value.iso(), "ERROR");
  EXPECT_EQ(value.asXDATE().iso(), "2010-01-05");
  EXPECT_EQ(value.dmy(1), "05/01/2010");
  EXPECT_EQ(value.hms(1), "ERROR");
  // The date and time of a whole invalid value are not convertible.
  EXPECT_EQ(value.asTimeT(), -1);

  // Reached through either base, the virtual slots lead to XTIME.
  const XDATE& as_date = value;
  const XCLOCK& as_clock = value;
  EXPECT_FALSE(as_date.isValid());
  EXPECT_EQ(as_date.iso(), "ERROR");
  EXPECT_EQ(as_clock.iso(), "ERROR");
}

TEST_F(XTimeTest, CopyingDropsTheMillisecondAndInvalidPartsAssignmentKeepsThem) {
  XTIME source(2010, 1, 5, 9, 5, 30);
  // Millisecond 250 can only be set through XCLOCK::set, which takes four arguments.
  source.XCLOCK::set(9, 5, 30, 250);

  const XTIME copied(source);
  EXPECT_EQ(copied.iso(), "2010-01-05T09:05:30");
  // The copy constructor rebuilds the clock from three getters, so 250 is lost.
  EXPECT_EQ(copied.getMilliSecond(), 0);

  XTIME assigned(2000, 1, 1, 0, 0, 0);
  assigned = source;
  EXPECT_EQ(assigned.getMilliSecond(), 250);
  EXPECT_TRUE(assigned.set(source));
  EXPECT_EQ(assigned.getMilliSecond(), 250);
  // Self-assignment must not disturb the value.
  assigned = assigned;
  EXPECT_EQ(assigned.iso(), "2010-01-05T09:05:30");

  const XTIME bad_time("2010-01-05T25:00:00");
  const XTIME copy_of_bad(bad_time);
  EXPECT_TRUE(copy_of_bad.XDATE::isValid());
  EXPECT_FALSE(copy_of_bad.XCLOCK::isValid());
  EXPECT_EQ(copy_of_bad.asXDATE().iso(), "2010-01-05");
  const XCLOCK all_minus_one(-1, -1, -1);
  // The invalid clock was copied as -1 fields through the getters, so it compares equal to an all
  // -1 clock.
  EXPECT_EQ(XCLOCK::compare(&copy_of_bad, &all_minus_one), 0);

  const XTIME midnight(XDATE(2010, 1, 5));
  EXPECT_EQ(midnight.iso(), "2010-01-05T00:00:00");
  EXPECT_EQ(XDATE(2010, 1, 5).asXTIME().iso(), "2010-01-05T00:00:00");
  // 30 February is invalid, so the date getters give -1, while the clock part is 00:00:00 and
  // valid.
  const XTIME from_bad_date(XDATE(2010, 2, 30));
  EXPECT_FALSE(from_bad_date.isValid());
  EXPECT_TRUE(from_bad_date.XCLOCK::isValid());
  const XDATE all_minus_one_date(-1, -1, -1);
  EXPECT_EQ(XDATE::compare(&from_bad_date, &all_minus_one_date), 0);
}

TEST_F(XTimeTest, ComparisonOrdersByDateThenTimeAndIgnoresMilliseconds) {
  XTIME early(2010, 1, 5, 9, 5, 30);
  XTIME late(2010, 1, 5, 9, 5, 30);
  early.XCLOCK::set(9, 5, 30, 1);
  late.XCLOCK::set(9, 5, 30, 999);
  EXPECT_TRUE(early == late);
  EXPECT_FALSE(early != late);
  EXPECT_TRUE(early <= late && early >= late);

  // The later date wins although its time of day is earlier, which shows the date is compared
  // first.
  const XTIME next_day_earlier_hour(2010, 1, 6, 0, 0, 0);
  EXPECT_LT(XTIME::compare(&early, &next_day_earlier_hour), 0);
  EXPECT_TRUE(next_day_earlier_hour > early);
  const XTIME later_second(2010, 1, 5, 9, 5, 31);
  EXPECT_TRUE(early < later_second);
  EXPECT_FALSE(early > later_second);
}

TEST_F(XTimeTest, AddCarriesClockDaysIntoTheDate) {
  struct Case {
    XTIME start;
    int years, days, hours, minutes, seconds;
    const char* result;
  };
  // Row one is the add from selfTest's winter check. The leap-year row shows 2004-02-29 plus one
  // year landing on 2005-03-01, since 2005 has no 29 February.
  const Case cases[] = {
      {XTIME(2000, 12, 31, 0, 0, 1), 2, 477, 91, 138, 73, "2004-04-24T21:19:14"},
      {XTIME(2010, 12, 31, 23, 59, 59), 0, 0, 0, 0, 1, "2011-01-01T00:00:00"},
      {XTIME(2004, 2, 28, 23, 0, 0), 0, 0, 1, 0, 0, "2004-02-29T00:00:00"},
      {XTIME(2004, 2, 29, 12, 0, 0), 1, 0, 0, 0, 0, "2005-03-01T12:00:00"},
      {XTIME(2010, 1, 5, 9, 5, 30), 0, 0, 0, 0, 0, "2010-01-05T09:05:30"},
  };
  // Each row is taken by value because the table is const and add changes its start.
  for (Case row : cases) {
    const std::string start = row.start.iso();
    EXPECT_TRUE(row.start.add(row.years, row.days, row.hours, row.minutes, row.seconds)) << start;
    EXPECT_EQ(row.start.iso(), row.result) << start;
  }
}

TEST_F(XTimeTest, RefusedAddChangesNothing) {
  struct Case {
    XTIME start;
    int years, days, hours, minutes, seconds;
  };
  // The rows are negative counts in each position, a 30 February date, and an hour of 24 whose
  // clock refuses the add. Each must leave the fields as they were.
  const Case cases[] = {
      {XTIME(2010, 1, 5, 9, 5, 30), -1, 0, 1, 0, 0},
      {XTIME(2010, 1, 5, 9, 5, 30), 0, -1, 1, 0, 0},
      {XTIME(2010, 1, 5, 9, 5, 30), 0, 0, -1, 0, 0},
      {XTIME(2010, 1, 5, 9, 5, 30), 0, 0, 0, -1, 0},
      {XTIME(2010, 1, 5, 9, 5, 30), 0, 0, 0, 0, -1},
      {XTIME(2010, 2, 30, 9, 5, 30), 0, 0, 1, 0, 0},
      {XTIME(2010, 1, 5, 24, 5, 30), 0, 1, 0, 0, 0},
  };
  for (Case row : cases) {
    const XTIME before(row.start);
    EXPECT_FALSE(row.start.add(row.years, row.days, row.hours, row.minutes, row.seconds));
    // The check uses compare() rather than iso(), since iso() of the invalid starts would only
    // give ERROR.
    EXPECT_EQ(XTIME::compare(&row.start, &before), 0) << before.iso();
  }
}

TEST_F(XTimeTest, AddBeyondTheIntRangeFailsWithoutOverflow) {
  // The day carry pushes the day count one past the int range.
  XTIME value(2010, 1, 5, 23, 0, 0);
  try {
    // 23:00 plus one hour carries one day, so the date arithmetic is asked for INT_MAX + 1 days
    // and throws from daysInMonth.
    value.add(0, INT_MAX, 1, 0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "XTIME exception: daysInMonth, invalid input");
  }
  XTIME::useExceptions(false);
  XTIME quiet(2010, 1, 5, 23, 0, 0);
  // With the switch off, the same failure comes back as false instead of an exception.
  EXPECT_FALSE(quiet.add(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX));
}

TEST_F(XTimeTest, SecondsAreBrokenDownInTheLocalZone) {
  struct Case {
    const char* zone;
    time_t seconds;
    const char* local;  // from date(1) with the same TZ
  };
  // London's zone data gives +1 hour at the 1970 epoch, so 0 reads 01:00:00 and -1 reads 00:59:59.
  // The 2004 leap-day noon shows New York five hours behind.
  const Case cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00"},
      {"UTC", 965087999, "2000-07-31T23:59:59"},
      {"Europe/London", 0, "1970-01-01T01:00:00"},
      {"Europe/London", -1, "1970-01-01T00:59:59"},
      {"Europe/London", 965087999, "2000-08-01T00:59:59"},
      {"Europe/London", 1078056000, "2004-02-29T12:00:00"},
      {"America/New_York", 1078056000, "2004-02-29T07:00:00"},
  };
  for (const Case& row : cases) {
    ScopedZone zone(row.zone);
    XTIME value(2020, 6, 15, 12, 30, 45);
    EXPECT_TRUE(value.set(row.seconds)) << row.zone << " " << row.seconds;
    EXPECT_EQ(value.iso(), row.local) << row.zone << " " << row.seconds;
    XDATE date(2020, 6, 15);
    EXPECT_TRUE(date.set(row.seconds));
    EXPECT_EQ(date.iso(), std::string(row.local).substr(0, 10));
    XCLOCK clock(12, 30, 45);
    EXPECT_TRUE(clock.set(row.seconds));
    // The date and clock parts alone must agree with the first 10 and last 8 characters of the
    // whole.
    EXPECT_EQ(clock.iso(), std::string(row.local).substr(11));
  }
  // Far beyond any year an int can hold: the C library gives up.
  const time_t unbreakable = static_cast<time_t>(1) << 62;
  XTIME value(2020, 6, 15, 12, 30, 45);
  // The failed breakdown leaves the value invalid, and each of the three setters reports false.
  EXPECT_FALSE(value.set(unbreakable));
  EXPECT_EQ(value.iso(), "ERROR");
  XDATE date(2020, 6, 15);
  EXPECT_FALSE(date.set(unbreakable));
  XCLOCK clock(12, 30, 45);
  EXPECT_FALSE(clock.set(unbreakable));
}

TEST_F(XTimeTest, NowIsOneReadingOfTheLocalClock) {
  const time_t before = std::time(nullptr);
  // The value is bracketed by two clock readings. Since the resolution is one second, now may
  // equal either bound.
  const XTIME now;
  const time_t after = std::time(nullptr);
  ASSERT_TRUE(now.isValid());
  EXPECT_EQ(now.getMilliSecond(), 0);
  const XTIME at_before = localAt(before);
  const XTIME at_after = localAt(after);
  EXPECT_TRUE(at_before <= now && now <= at_after) << now.iso();
  // setNow on an existing value reads the clock again, so the result can only be at or after the
  // earlier bound.
  XTIME reset(2000, 1, 1, 0, 0, 0);
  EXPECT_TRUE(reset.setNow());
  EXPECT_TRUE(at_before <= reset);
}

TEST_F(XTimeTest, ExtractCTimeReadsTheFieldsAsGmtInEveryZone) {
  struct Case {
    XTIME value;
    time_t seconds;  // from date -u +%s
  };
  const Case cases[] = {
      {XTIME(1970, 1, 1, 0, 0, 0), 0},
      {XTIME(2000, 7, 31, 23, 59, 59), 965087999},
      {XTIME(2004, 2, 29, 12, 0, 0), 1078056000},
      {XTIME(2037, 12, 31, 23, 59, 59), 2145916799},
  };
  // The expected seconds do not change with the zone, because the fields are read as GMT.
  for (const char* zone_name : {"UTC", "Europe/London", "America/New_York", "Asia/Tokyo"}) {
    ScopedZone zone(zone_name);
    for (const Case& row : cases) {
      // 42 is a marker: the refused cases below must leave it untouched.
      time_t seconds = 42;
      EXPECT_TRUE(row.value.extractCTime(&seconds)) << zone_name << " " << row.value.iso();
      EXPECT_EQ(seconds, row.seconds) << zone_name << " " << row.value.iso();
    }
  }
  // 1969 and 1800 are valid dates outside 1970-2037, while hour 24 and 30 February are invalid
  // values.
  const XTIME refused[] = {XTIME(1969, 12, 31, 23, 59, 59), XTIME(1800, 1, 1, 0, 0, 0),
                           XTIME(2010, 1, 5, 24, 0, 0), XTIME(2010, 2, 30, 0, 0, 0)};
  for (const XTIME& value : refused) {
    time_t seconds = 42;
    EXPECT_FALSE(value.extractCTime(&seconds));
    EXPECT_EQ(seconds, 42);
  }
  EXPECT_FALSE(XTIME(2010, 1, 5, 0, 0, 0).extractCTime(nullptr));
}

TEST_F(XTimeTest, GmtToLocalMovesToTheLocalTimeOfTheSameInstant) {
  struct Case {
    const char* zone;
    XTIME value;
    bool result;
    const char* after;  // from date(1) with the same TZ
  };
  // New York is five hours behind GMT in January, so 03:00 on 5 January becomes 22:00 on the 4th.
  // A result in 1969 is accepted because only the input year is range-checked.
  const Case cases[] = {
      {"Europe/London", XTIME(2000, 7, 31, 23, 59, 59), true, "2000-08-01T00:59:59"},
      {"Europe/London", XTIME(2000, 12, 31, 0, 0, 1), false, "2000-12-31T00:00:01"},
      {"UTC", XTIME(2000, 7, 31, 23, 59, 59), false, "2000-07-31T23:59:59"},
      {"America/New_York", XTIME(2010, 1, 5, 3, 0, 0), true, "2010-01-04T22:00:00"},
      {"America/New_York", XTIME(1970, 1, 1, 0, 0, 0), true, "1969-12-31T19:00:00"},
      {"Europe/London", XTIME(1969, 12, 31, 23, 0, 0), false, "1969-12-31T23:00:00"},
      {"Europe/London", XTIME(2010, 1, 5, 24, 0, 0), false, "ERROR"},
      // The local instant lies past 2037: the value cannot hold it.
      {"Asia/Tokyo", XTIME(2037, 12, 31, 20, 0, 0), false, "ERROR"},
  };
  // Each row is copied because GMT2Local changes the value in place.
  for (Case row : cases) {
    ScopedZone zone(row.zone);
    const std::string before = row.value.iso();
    EXPECT_EQ(row.value.GMT2Local(), row.result) << row.zone << " " << before;
    EXPECT_EQ(row.value.iso(), row.after) << row.zone << " " << before;
  }
}

// Reading a value as GMT must not replace or remove the user's TZ: later
// local conversions still use the user's zone.
void expectGmtConversionsLeaveTheZoneAlone() {
  // The zone is copied to a string at once, since a later change to the environment may invalidate
  // the pointer getenv returned.
  const char* zone_before = std::getenv("TZ");
  const std::string zone_text = zone_before ? zone_before : "";
  const XTIME local_before = localAt(965087999);
  const time_t midnight_before = XDATE(2010, 7, 1).asTimeT();

  XTIME value(2000, 7, 31, 23, 59, 59);
  time_t seconds = 0;
  EXPECT_TRUE(value.extractCTime(&seconds));
  value.GMT2Local();

  const char* zone_after = std::getenv("TZ");
  // A zone that is set and one that is removed are different states, so presence is checked before
  // the text.
  ASSERT_EQ(zone_after != nullptr, zone_before != nullptr);
  if (zone_after) {
    EXPECT_EQ(zone_text, zone_after);
  }
  EXPECT_EQ(localAt(seconds).iso(), local_before.iso());
  EXPECT_EQ(XDATE(2010, 7, 1).asTimeT(), midnight_before);
}

TEST_F(XTimeTest, GmtConversionsKeepTheUserZone) {
  {
    ScopedZone zone("Europe/London");
    expectGmtConversionsLeaveTheZoneAlone();
    EXPECT_STREQ(std::getenv("TZ"), "Europe/London");
    EXPECT_EQ(localAt(965087999).iso(), "2000-08-01T00:59:59");
    // Midnight of 1 July 2010 in London is 23:00 GMT on 30 June, as the date part's conversion
    // reads its value in local time.
    EXPECT_EQ(XDATE(2010, 7, 1).asTimeT(), 1277938800);  // date -d with TZ=Europe/London
  }
  // And in whatever zone the tests were started.
  expectGmtConversionsLeaveTheZoneAlone();
}

TEST_F(XTimeTest, SelfTestPassesOnlyWhereSummerIsOneHourAheadOfGmt) {
  // Lisbon kept the same offsets as London in 2000, so it passes. UTC fails check 1 because
  // GMT2Local leaves the summer value alone, and Paris, two hours ahead in summer, gives hour 1.
  const std::pair<const char*, int> cases[] = {
      {"Europe/London", 0}, {"Europe/Lisbon", 0}, {"UTC", 1}, {"Europe/Paris", 1}};
  for (const auto& [zone_name, result] : cases) {
    ScopedZone zone(zone_name);
    EXPECT_EQ(XTIME::selfTest(), result) << zone_name;
  }
}

TEST_F(XTimeTest, ErrorThrowsItsTextOnlyWhileTheSwitchIsOn) {
  EXPECT_TRUE(XTIME::usingExceptions());
  try {
    XTIME::error("daysInMonth, invalid input");
    ADD_FAILURE() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "XTIME exception: daysInMonth, invalid input");
  }
  XTIME::useExceptions(false);
  EXPECT_FALSE(XTIME::usingExceptions());
  EXPECT_NO_THROW(XTIME::error("ignored"));
}

TEST_F(XTimeTest, TimerPrintCountsCallsAndSeconds) {
  // The counters are process-wide; this is the only test that uses them.
  testing::internal::CaptureStdout();
  XTIME::timerPrint("first");
  XTIME::timerPrint("second");
  XTIME::timerPrint(nullptr);
  std::fflush(stdout);
  const std::string output = testing::internal::GetCapturedStdout();
  int call = 0, since_previous = -1, since_first = -1, consumed = 0;
  // rfind with position 0 only checks that the output starts with the prefix.
  ASSERT_EQ(output.rfind("\nTIME INIT\nTIME[2] second ", 0), 0u) << output;
  const char* rest = output.c_str() + std::string("\nTIME INIT\nTIME[2] second ").size();
  // %n records how far the second line was read, so that the next scan starts at the third call's
  // line.
  ASSERT_EQ(std::sscanf(rest, "%d %d%n", &since_previous, &since_first, &consumed), 2) << output;
  EXPECT_GE(since_previous, 0);
  // After one earlier call, the previous and first times are the same reading, so both differences
  // agree.
  EXPECT_EQ(since_previous, since_first);
  rest += consumed;
  // The null label prints as empty text, which leaves two spaces after the call number.
  ASSERT_EQ(std::sscanf(rest, "\nTIME[%d]  %d %d", &call, &since_previous, &since_first), 3)
      << output;
  EXPECT_EQ(call, 3);
  // The third call is at least as far from the first call as from the second.
  EXPECT_GE(since_first, since_previous);
}

}  // namespace
