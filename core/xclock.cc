/*
 * Implements a dateless time of day held as hour, minute and second fields plus a millisecond,
 * beside a validity flag. Every setter overload ends in the four-field set, which stores the
 * fields and calls determineValidity. add and subtract rework the fields in 64-bit sums and call
 * it too, so after any change other than copy construction the flag matches the fields. Text
 * output and getters consult only the flag, while compare reads the raw fields, so invalid values
 * still order by what they hold.
 */
#include "xclock.h"

#include <climits>
#include <cstdio>

#include "xtime.h"
#include "xtime_internal.h"

using xtime_internal::get_int;
using xtime_internal::mask_match;

// setNow overwrites every field; when the local time cannot be broken down they end at -1 and the
// object is invalid.
XCLOCK::XCLOCK()
    : clock_valid_(false), hour_(-1), minute_(-1), second_(-1), millisecond_(0) {
  setNow();
}

// Fields are stored as given, even out of range, and only the flag reports whether they form a
// time.
XCLOCK::XCLOCK(int hour, int minute, int second)
    : clock_valid_(false), hour_(hour), minute_(minute), second_(second), millisecond_(0) {
  determineValidity();
}

XCLOCK::XCLOCK(const char* text)
    : clock_valid_(false), hour_(-1), minute_(-1), second_(-1), millisecond_(0) {
  set(text);
}

// Takes the flag as it stands instead of recomputing it, unlike operator=, which goes through set.
XCLOCK::XCLOCK(const XCLOCK& other)
    : clock_valid_(other.clock_valid_),
      hour_(other.hour_),
      minute_(other.minute_),
      second_(other.second_),
      millisecond_(other.millisecond_) {}

XCLOCK::~XCLOCK() = default;

bool XCLOCK::isValid() const { return clock_valid_; }

std::string XCLOCK::iso() const {
  if (!clock_valid_) return XTIME::invalid_serialization;
  char text[40];
  // Precision 2 zero-pads each field to at least two digits: 9, 5, 30 give 09:05:30.
  std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", hour_, minute_, second_);
  return text;
}

std::string XCLOCK::hms(int withSeconds) const {
  if (!clock_valid_) return XTIME::invalid_serialization;
  char text[40];
  if (withSeconds > 0) {
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", hour_, minute_, second_);
  } else {
    std::snprintf(text, sizeof text, "%2.2d:%2.2d", hour_, minute_);
  }
  return text;
}

XCLOCK& XCLOCK::operator=(const XCLOCK& other) {
  set(other);
  return *this;
}

bool XCLOCK::set(const XCLOCK& other) {
  return set(other.hour_, other.minute_, other.second_, other.millisecond_);
}

bool XCLOCK::set(int hour, int minute, int second) { return set(hour, minute, second, 0); }

bool XCLOCK::set(int hour, int minute, int second, int millisecond) {
  hour_ = hour;
  minute_ = minute;
  second_ = second;
  millisecond_ = millisecond;
  return determineValidity();
}

bool XCLOCK::set(const char* text) {
  // Only when mask_match returns -1 are two-digit fields read at offsets 0, 3 and 6; the
  // three-field set then also resets the millisecond to 0.
  if (mask_match("12:12:12", text) == -1) {
    return set(get_int(text, 2), get_int(text + 3, 2), get_int(text + 6, 2));
  }
  return set(-1, -1, -1);
}

bool XCLOCK::set(time_t seconds) {
  struct tm broken;
  if (!xtime_internal::localBreakDown(seconds, &broken)) return set(-1, -1, -1);
  return set(broken.tm_hour, broken.tm_min, broken.tm_sec);
}

bool XCLOCK::setNow() { return set(std::time(nullptr)); }

int XCLOCK::getHour() const { return clock_valid_ ? hour_ : -1; }
int XCLOCK::getMinute() const { return clock_valid_ ? minute_ : -1; }
int XCLOCK::getSecond() const { return clock_valid_ ? second_ : -1; }
int XCLOCK::getMilliSecond() const { return clock_valid_ ? millisecond_ : -1; }

// Differences of fields far outside the clock could overflow an int, so
// they are reduced to their sign.
int XCLOCK::compare(const XCLOCK* a, const XCLOCK* b) {
  auto difference = [](int x, int y) {
    const long long wide = static_cast<long long>(x) - y;
    // Example: INT_MIN minus INT_MAX is -4294967295, below INT_MIN, so -1 is returned instead of a
    // wrapped value.
    if (wide < INT_MIN || wide > INT_MAX) return wide < 0 ? -1 : 1;
    return static_cast<int>(wide);
  };
  // Hour decides first, then minute, then second; millisecond_ is never read, so 09:05:30.250
  // equals 09:05:30.001.
  if (a->hour_ != b->hour_) return difference(a->hour_, b->hour_);
  if (a->minute_ != b->minute_) return difference(a->minute_, b->minute_);
  return difference(a->second_, b->second_);
}

bool XCLOCK::operator==(const XCLOCK& other) const { return compare(this, &other) == 0; }
bool XCLOCK::operator!=(const XCLOCK& other) const { return compare(this, &other) != 0; }
bool XCLOCK::operator<(const XCLOCK& other) const { return compare(this, &other) < 0; }
bool XCLOCK::operator>(const XCLOCK& other) const { return compare(this, &other) > 0; }
bool XCLOCK::operator<=(const XCLOCK& other) const { return compare(this, &other) <= 0; }
bool XCLOCK::operator>=(const XCLOCK& other) const { return compare(this, &other) >= 0; }

// The sums are taken in 64 bits: counts up to the int limit cannot overflow
// them, and the day carry they leave always fits an int.
bool XCLOCK::add(int hours, int minutes, int seconds, int& dayCarry) {
  // The refusal happens before anything is written, so dayCarry keeps whatever the caller held.
  if (hours < 0 || minutes < 0 || seconds < 0 || !clock_valid_) return false;
  const long long second_sum = static_cast<long long>(second_) + seconds;
  // Each level adds the whole units carried from the one below: from 23:59:59 plus 1 second,
  // second_sum 60 carries 1 minute, minute_sum 60 carries 1 hour, and hour_sum 24 ends as 00:00:00
  // with dayCarry 1.
  const long long minute_sum = static_cast<long long>(minute_) + minutes + second_sum / 60;
  const long long hour_sum = static_cast<long long>(hour_) + hours + minute_sum / 60;
  second_ = static_cast<int>(second_sum % 60);
  minute_ = static_cast<int>(minute_sum % 60);
  hour_ = static_cast<int>(hour_sum % 24);
  dayCarry = static_cast<int>(hour_sum / 24);
  return determineValidity();
}

// Each field borrows whole units from the next larger one until it can give
// what is taken; the borrows are counted at once rather than one at a time.
bool XCLOCK::subtract(int hours, int minutes, int seconds, int& daysBorrowed) {
  // Written before the refusal check, so a refused call still reports 0 days.
  daysBorrowed = 0;
  if (hours < 0 || minutes < 0 || seconds < 0 || !clock_valid_) return false;
  auto borrow = [](long long have, long long take, long long unit) {
    // Ceiling of the shortfall over the unit: have 0 and take 86401 seconds give (86401 + 59) / 60
    // = 1441 minute borrows.
    return have < take ? (take - have + unit - 1) / unit : 0;
  };
  long long minutes_to_take = minutes;
  long long hours_to_take = hours;
  const long long second_borrows = borrow(second_, seconds, 60);
  second_ = static_cast<int>(second_ + second_borrows * 60 - seconds);
  minutes_to_take += second_borrows;
  // The level below's borrows are owed here: for 00:00:00 less 86401 seconds, second_ ends 59,
  // 1441 minutes are taken, 25 hours borrowed leave minute_ 59, then 2 days leave hour_ 23.
  const long long minute_borrows = borrow(minute_, minutes_to_take, 60);
  minute_ = static_cast<int>(minute_ + minute_borrows * 60 - minutes_to_take);
  hours_to_take += minute_borrows;
  const long long day_borrows = borrow(hour_, hours_to_take, 24);
  hour_ = static_cast<int>(hour_ + day_borrows * 24 - hours_to_take);
  daysBorrowed = static_cast<int>(day_borrows);
  return determineValidity();
}

bool XCLOCK::determineValidity() {
  clock_valid_ = hour_ >= 0 && hour_ <= 23 && minute_ >= 0 && minute_ <= 59 && second_ >= 0 &&
                 second_ <= 59 && millisecond_ >= 0 && millisecond_ <= 999;
  return clock_valid_;
}
