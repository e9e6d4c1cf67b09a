/*
 * Implements XTIME as a date part and a time-of-day part side by side, combining each base's
 * validity, text, comparison and arithmetic. Values move to and from seconds through the C
 * library. gmtSeconds reads fields as GMT with timegm, and xtime_internal::localBreakDown yields
 * local fields for set(time_t) and GMT2Local. The exception switch and the timerPrint counters are
 * process-wide state, and the counters are never reset.
 */
#include "xtime.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "xtime_internal.h"

bool XTIME::use_exceptions = true;

namespace {

// The GMT instant of a value's fields. timegm leaves the process
// environment alone, so the user's TZ is never replaced or removed.
time_t gmtSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm broken;
  // Zeroing first gives every field not set below, such as the weekday and day of year, a defined
  // value before timegm sees the struct.
  std::memset(&broken, 0, sizeof broken);
  broken.tm_sec = second;
  broken.tm_min = minute;
  broken.tm_hour = hour;
  broken.tm_mday = day;
  // struct tm counts months from 0 and years from 1900, so 2000-07-31 becomes tm_mon 6 and tm_year
  // 100.
  broken.tm_mon = month - 1;
  broken.tm_year = year - 1900;
  broken.tm_isdst = 0;
  return timegm(&broken);
}

// These are the years that extractCTime and GMT2Local accept. The latest accepted instant,
// 2037-12-31T23:59:59, is 2145916799 seconds, below 2147483647, the largest 32-bit signed count.
bool inEpochRange(int year) { return year >= 1970 && year <= 2037; }

// timerPrint's counters, for the whole process.
int timer_calls = 0;
time_t timer_first = 0;
time_t timer_previous = 0;

}  // namespace

// The bases start from the invalid value so that the clock is read once.
XTIME::XTIME() : XDATE(-1, -1, -1), XCLOCK(-1, -1, -1) { setNow(); }

XTIME::XTIME(int year, int month, int day, int hour, int minute, int second)
    : XDATE(year, month, day), XCLOCK(hour, minute, second) {}

XTIME::XTIME(const char* text) : XDATE(-1, -1, -1), XCLOCK(-1, -1, -1) { set(text); }

XTIME::XTIME(const XDATE& date)
    : XDATE(date.getYear(), date.getMonth(), date.getDay()), XCLOCK(0, 0, 0) {}

// The bases are built through the getters, so an invalid part arrives as -1 fields and the
// millisecond is dropped. operator= goes through set(other), which keeps both.
XTIME::XTIME(const XTIME& other)
    : XDATE(other.getYear(), other.getMonth(), other.getDay()),
      XCLOCK(other.getHour(), other.getMinute(), other.getSecond()) {}

XTIME::~XTIME() = default;

bool XTIME::isValid() const { return XDATE::isValid() && XCLOCK::isValid(); }

std::string XTIME::iso() const {
  if (!isValid()) return invalid_serialization;
  return XDATE::iso() + "T" + XCLOCK::iso();
}

XTIME& XTIME::operator=(const XTIME& other) {
  if (this != &other) set(other);
  return *this;
}

bool XTIME::set(const XTIME& other) {
  XDATE::set(other.year_, other.month_, other.day_);
  XCLOCK::set(other.hour_, other.minute_, other.second_, other.millisecond_);
  return isValid();
}

bool XTIME::set(int year, int month, int day, int hour, int minute, int second) {
  XDATE::set(year, month, day);
  XCLOCK::set(hour, minute, second);
  return isValid();
}

bool XTIME::set(const char* text) {
  // Only the 19-character shape is accepted: 10 date characters, T or t at index 10, then 8 clock
  // characters. A day-first date such as 05/01/2010 is also 10 long and passes through to the date
  // reader.
  if (text == nullptr || std::strlen(text) != 19 || (text[10] != 'T' && text[10] != 't')) {
    date_valid_ = false;
    clock_valid_ = false;
    return false;
  }
  char date_text[11];
  char clock_text[9];
  std::memcpy(date_text, text, 10);
  date_text[10] = '\0';
  std::memcpy(clock_text, text + 11, 8);
  clock_text[8] = '\0';
  XDATE::set(date_text);
  XCLOCK::set(clock_text);
  return isValid();
}

bool XTIME::set(time_t seconds) {
  struct tm broken;
  if (!xtime_internal::localBreakDown(seconds, &broken)) return set(-1, -1, -1, -1, -1, -1);
  // tm_year is an int, so adding 1900 is done in long long. A year beyond INT_MAX is passed on as
  // -1, which the date part refuses.
  const long long year = broken.tm_year + 1900LL;
  return set(year > INT_MAX ? -1 : static_cast<int>(year), broken.tm_mon + 1, broken.tm_mday,
             broken.tm_hour, broken.tm_min, broken.tm_sec);
}

bool XTIME::setNow() { return set(std::time(nullptr)); }

XDATE XTIME::asXDATE() const { return XDATE(*this); }

int XTIME::compare(const XTIME* a, const XTIME* b) {
  const int by_date = XDATE::compare(a, b);
  return by_date != 0 ? by_date : XCLOCK::compare(a, b);
}

bool XTIME::operator==(const XTIME& other) const { return compare(this, &other) == 0; }
bool XTIME::operator!=(const XTIME& other) const { return compare(this, &other) != 0; }
bool XTIME::operator<(const XTIME& other) const { return compare(this, &other) < 0; }
bool XTIME::operator>(const XTIME& other) const { return compare(this, &other) > 0; }
bool XTIME::operator<=(const XTIME& other) const { return compare(this, &other) <= 0; }
bool XTIME::operator>=(const XTIME& other) const { return compare(this, &other) >= 0; }

bool XTIME::add(int years, int days, int hours, int minutes, int seconds) {
  // Refused before the clock moves, so that a refused call changes nothing.
  if (years < 0 || days < 0 || !XDATE::isValid()) return false;
  // XCLOCK::add fills this with the whole days the clock passes. From 00:00:01, adding 91 h 138
  // min 73 s ends at 21:19:14 with 3 days carried.
  int day_carry = 0;
  if (!XCLOCK::add(hours, minutes, seconds, day_carry)) return false;
  // The count is widened so that INT_MAX days plus a carried day does not wrap. The date
  // arithmetic then reports the count it cannot reach.
  return addCounts(years, static_cast<long long>(days) + day_carry);
}

bool XTIME::extractCTime(time_t* out) const {
  if (out == nullptr || !isValid() || !inEpochRange(year_)) return false;
  *out = gmtSeconds(year_, month_, day_, hour_, minute_, second_);
  return true;
}

bool XTIME::GMT2Local() {
  if (!isValid() || !inEpochRange(year_)) return false;
  const time_t seconds = gmtSeconds(year_, month_, day_, hour_, minute_, second_);
  // timegm signals failure with -1, and no value within 1970-2037 maps to -1 seconds, so this
  // check only catches failure.
  if (seconds == -1) return false;
  struct tm local;
  if (!xtime_internal::localBreakDown(seconds, &local)) return false;
  // The same hour and minute mean the zone shows the GMT time of day, as London in winter or UTC
  // do. The value is then left unchanged and false returned.
  if (local.tm_hour == hour_ && local.tm_min == minute_) return false;
  // A local instant past the end of 2037 cannot be held; the value then
  // becomes invalid and the conversion does not report success.
  return set(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
}

void XTIME::error(const char* message) {
  if (use_exceptions) throw std::string("XTIME exception: ") + (message ? message : "");
}

void XTIME::useExceptions(bool on) { use_exceptions = on; }

bool XTIME::usingExceptions() { return use_exceptions; }

void XTIME::timerPrint(const char* label) {
  const time_t now = std::time(nullptr);
  ++timer_calls;
  if (timer_calls == 1) {
    timer_first = now;
    std::printf("\nTIME INIT");
  } else {
    std::printf("\nTIME[%d] %s %d %d", timer_calls, label ? label : "",
                static_cast<int>(now - timer_previous), static_cast<int>(now - timer_first));
  }
  timer_previous = now;
}

int XTIME::selfTest() {
  // 23:59:59 GMT on 31 July reads as 00:59:59 on 1 August in a zone one hour ahead. Check 1
  // therefore fails elsewhere, including in UTC, where GMT2Local leaves the value alone.
  XTIME summer(2000, 7, 31, 23, 59, 59);
  summer.GMT2Local();
  if (!summer.XDATE::isValid() || summer.getMonth() != 8 || summer.getDay() != 1 ||
      !summer.XCLOCK::isValid() || summer.getHour() != 0 ||
      summer != XTIME(2000, 8, 1, 0, 59, 59)) {
    return 1;
  }
  XTIME winter(2000, 12, 31, 0, 0, 1);
  winter.GMT2Local();
  if (winter != XTIME(2000, 12, 31, 0, 0, 1)) return 2;
  // Counting the two years first gives 2002-12-31. The 477 days plus 3 carried from the clock then
  // reach 2004-04-24 at 21:19:14.
  winter.add(2, 477, 91, 138, 73);
  if (winter != XTIME(2004, 4, 24, 21, 19, 14)) return 3;
  return 0;
}
