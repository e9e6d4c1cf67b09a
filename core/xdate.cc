/*
 * Implements a Gregorian date over the years 1800 to 2037, keeping fields as given and recomputing
 * a flag in determineValidity after each change. Setters, add and subtract all end there; add and
 * subtract walk month by month through daysInMonth, which reports through XTIME::error outside the
 * calendar, as do the overflow guards. Text output and getters consult the flag, compare reads the
 * raw fields, and the time_t conversions go through mktime in the local zone.
 */
#include "xdate.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "xtime.h"
#include "xtime_internal.h"

using xtime_internal::get_int;
using xtime_internal::mask_match;

namespace {

const char kDaysInMonthError[] = "daysInMonth, invalid input";

// A broken-down year that no int field can hold is no date we can carry.
int yearOf(const struct tm& broken) {
  // Summed in long long because a tm_year near INT_MAX would overflow an int; such a year becomes
  // -1 and the date invalid.
  const long long year = broken.tm_year + 1900LL;
  return year > INT_MAX ? -1 : static_cast<int>(year);
}

}  // namespace

XDATE::XDATE() : date_valid_(false), year_(-1), month_(-1), day_(-1) { setNow(); }

XDATE::XDATE(int year, int month, int day)
    : date_valid_(false), year_(year), month_(month), day_(day) {
  determineValidity();
}

XDATE::XDATE(const char* text) : date_valid_(false), year_(-1), month_(-1), day_(-1) {
  set(text);
}

XDATE::XDATE(const XDATE& other)
    : date_valid_(other.date_valid_),
      year_(other.year_),
      month_(other.month_),
      day_(other.day_) {}

XDATE::~XDATE() = default;

bool XDATE::isValid() const { return date_valid_; }

std::string XDATE::iso() const {
  if (!date_valid_) return XTIME::invalid_serialization;
  char text[40];
  std::snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d", year_, month_, day_);
  return text;
}

std::string XDATE::dmy(int style) const {
  if (!date_valid_) return XTIME::invalid_serialization;
  char text[64];
  switch (style) {
    case 1:
      std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d", day_, month_, year_);
      break;
    case 20:
      std::snprintf(text, sizeof text, "%d %s %d", day_, month_abbrev[month_ - 1], year_);
      break;
    case 21:
      std::snprintf(text, sizeof text, "%2.2d %s %4.4d", day_, month_abbrev[month_ - 1], year_);
      break;
    case 30:
      std::snprintf(text, sizeof text, "%d %s %d", day_, month_name[month_ - 1], year_);
      break;
    case 31:
      std::snprintf(text, sizeof text, "%2.2d %s %4.4d", day_, month_name[month_ - 1], year_);
      break;
    default:
      std::snprintf(text, sizeof text, "%d/%d/%d", day_, month_, year_);
      break;
  }
  return text;
}

XDATE& XDATE::operator=(const XDATE& other) {
  set(other);
  return *this;
}

bool XDATE::set(const XDATE& other) { return set(other.year_, other.month_, other.day_); }

bool XDATE::set(int year, int month, int day) {
  year_ = year;
  month_ = month;
  day_ = day;
  return determineValidity();
}

bool XDATE::set(const char* text) {
  // The year-first form is tried before the day-first one; when neither matches, all fields become
  // -1 so no earlier value survives.
  if (mask_match("1234-12-12", text) == -1) {
    year_ = get_int(text, 4);
    month_ = get_int(text + 5, 2);
    day_ = get_int(text + 8, 2);
  } else if (mask_match("12/12/1234", text) == -1) {
    day_ = get_int(text, 2);
    month_ = get_int(text + 3, 2);
    year_ = get_int(text + 6, 4);
  } else {
    year_ = month_ = day_ = -1;
  }
  return determineValidity();
}

bool XDATE::set(time_t seconds) {
  struct tm broken;
  if (!xtime_internal::localBreakDown(seconds, &broken)) return set(-1, -1, -1);
  return set(yearOf(broken), broken.tm_mon + 1, broken.tm_mday);
}

bool XDATE::setNow() { return set(std::time(nullptr)); }

XTIME XDATE::asXTIME() const { return XTIME(*this); }

int XDATE::getYear() const { return date_valid_ ? year_ : -1; }
int XDATE::getMonth() const { return date_valid_ ? month_ : -1; }
int XDATE::getDay() const { return date_valid_ ? day_ : -1; }

std::string XDATE::getMonthName() const {
  return date_valid_ ? month_name[month_ - 1] : "INVALID_MONTH";
}

std::string XDATE::getMonthAbbrev() const {
  return date_valid_ ? month_abbrev[month_ - 1] : "INVALID_MONTH";
}

// Differences of fields far outside the calendar could overflow an int, so
// they are reduced to their sign.
int XDATE::compare(const XDATE* a, const XDATE* b) {
  auto sign = [](int x, int y) { return x < y ? -1 : (x > y ? 1 : 0); };
  // Years decide first, then months, then days; a difference that fits an int is returned as is,
  // so 2010-02-30 against 2010-02-28 gives 2 although the first is invalid.
  if (a->year_ != b->year_) {
    const long long difference = static_cast<long long>(a->year_) - b->year_;
    return difference >= INT_MIN && difference <= INT_MAX ? static_cast<int>(difference)
                                                          : sign(a->year_, b->year_);
  }
  if (a->month_ != b->month_) {
    const long long difference = static_cast<long long>(a->month_) - b->month_;
    return difference >= INT_MIN && difference <= INT_MAX ? static_cast<int>(difference)
                                                          : sign(a->month_, b->month_);
  }
  const long long difference = static_cast<long long>(a->day_) - b->day_;
  return difference >= INT_MIN && difference <= INT_MAX ? static_cast<int>(difference)
                                                        : sign(a->day_, b->day_);
}

bool XDATE::operator==(const XDATE& other) const { return compare(this, &other) == 0; }
bool XDATE::operator!=(const XDATE& other) const { return compare(this, &other) != 0; }
bool XDATE::operator<(const XDATE& other) const { return compare(this, &other) < 0; }
bool XDATE::operator>(const XDATE& other) const { return compare(this, &other) > 0; }
bool XDATE::operator<=(const XDATE& other) const { return compare(this, &other) <= 0; }
bool XDATE::operator>=(const XDATE& other) const { return compare(this, &other) >= 0; }

bool XDATE::isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int XDATE::daysInYear(int year) { return isLeapYear(year) ? 366 : 365; }

int XDATE::daysInMonth(int year, int month) {
  // Both bounds are checked before indexing, so the tables are read only at 0-11; outside them the
  // error call may throw, and otherwise 30 is returned.
  if (year >= year_min_valid && year <= year_max_valid && month >= 1 && month <= 12) {
    return isLeapYear(year) ? days_leap[month - 1] : days_norm[month - 1];
  }
  XTIME::error(kDaysInMonthError);
  return 30;
}

int XDATE::monthNameToNumber(const char* text) {
  if (text == nullptr) return -1;
  const size_t length = std::strlen(text);
  if (length < 3) return -1;
  for (int month = 0; month < 12; ++month) {
    const char* name = month_name[month];
    size_t index = 0;
    // The name's NUL never equals a text character, so a text longer than
    // the name fails here.
    while (index < length &&
           std::tolower(static_cast<unsigned char>(text[index])) ==
               std::tolower(static_cast<unsigned char>(name[index]))) {
      ++index;
    }
    // Only a fully consumed text matches, so a prefix of at least three letters picks the month:
    // Sept stops with index 4 equal to its length and gives 9, while a trailing space stops the
    // match early.
    if (index == length) return month + 1;
  }
  return -1;
}

bool XDATE::isLeapYear() const { return date_valid_ && isLeapYear(year_); }

int XDATE::getAge() const { return getAgeOn(XDATE()); }

int XDATE::getAgeOn(const XDATE& day) const {
  if (!date_valid_ || !day.date_valid_ || compare(this, &day) > 0) return -1;
  int age = day.year_ - year_;
  // The year difference drops by one until the birthday is reached: born 1980-02-29, on 2010-02-28
  // the age is 30 - 1 = 29, on 2010-03-01 it stays 30.
  if (day.month_ < month_ || (day.month_ == month_ && day.day_ < day_)) --age;
  return age;
}

bool XDATE::add(int years, int days) { return addCounts(years, days); }

bool XDATE::add(int days) { return add(0, days); }

bool XDATE::operator+=(int days) { return add(0, days); }

bool XDATE::addCounts(long long years, long long days) {
  if (years < 0 || days < 0 || !date_valid_) return false;
  // Each pass of the carry loop takes at least 28 days, so twelve passes
  // (one year) take at least 336. Counts that would carry a field past the
  // int range could only end outside the calendar, which is where the loop
  // would have called daysInMonth with a year it refuses.
  const long long day = day_ + days;
  const long long year_bound = year_ + years + day / 336 + 1;
  if (day > INT_MAX || year_bound > INT_MAX) {
    XTIME::error(kDaysInMonthError);
    return false;
  }
  // Years are added first and days then walk forward: 2004-02-29 plus a year starts as 2005-02-29,
  // and 29 exceeds February's 28, leaving 1 March.
  year_ += static_cast<int>(years);
  day_ = static_cast<int>(day);
  for (;;) {
    // A month pushed past 12 on the previous pass is wrapped before daysInMonth sees it:
    // 2010-12-31 plus one day leaves day 1 of month 13, which becomes January 2011.
    if (month_ > 12) {
      month_ -= 12;
      ++year_;
    }
    // A year outside 1800-2037 reaches daysInMonth's error path: a throw while exceptions are on,
    // otherwise 30-day months toward an invalid result.
    const int length = daysInMonth(year_, month_);
    if (day_ <= length) break;
    day_ -= length;
    ++month_;
  }
  return determineValidity();
}

bool XDATE::subtract(int years, int days) {
  if (years < 0 || days < 0 || !date_valid_) return false;
  // As in addCounts: the borrow loop moves back a year per 336 days at
  // most, and counts that would push the year below the int range could
  // only have reached a year daysInMonth refuses.
  const long long day = static_cast<long long>(day_) - days;
  const long long year_bound = static_cast<long long>(year_) - years - (1 - day) / 336 - 2;
  if (year_bound < INT_MIN) {
    XTIME::error(kDaysInMonthError);
    return false;
  }
  // The loop runs only while day_ is below 1, so moving by years alone looks up no month, and a
  // year out of range just leaves the date invalid.
  year_ -= years;
  day_ = static_cast<int>(day);
  while (day_ < 1) {
    if (--month_ == 0) {
      month_ = 12;
      --year_;
    }
    // The length added is that of the month just stepped back into: 2005-03-31 less a year and 31
    // days gives day 0 of March 2004, then 0 + 29 makes 2004-02-29.
    day_ += daysInMonth(year_, month_);
  }
  // Needed when years alone land on 29 February of a common year, since the loop then does not
  // run: 2004-02-29 less a year gives 2003-02-28.
  if (month_ == 2 && day_ == 29 && !isLeapYear(year_)) day_ = 28;
  return determineValidity();
}

struct tm XDATE::asStructTm() const {
  struct tm broken;
  // Zeroing the whole struct makes the time midnight and clears every field mktime reads; tm_isdst
  // -1 lets mktime decide daylight saving.
  std::memset(&broken, 0, sizeof broken);
  broken.tm_mday = getDay();
  broken.tm_mon = getMonth() - 1;
  broken.tm_year = getYear() - 1900;
  broken.tm_isdst = -1;
  return broken;
}

time_t XDATE::asTimeT() const {
  if (!isValid()) return -1;
  struct tm broken = asStructTm();
  return std::mktime(&broken);
}

int XDATE::daysSince(const XDATE& other) const {
  const time_t mine = asTimeT();
  const time_t theirs = other.asTimeT();
  if (mine == -1 || theirs == -1) return 0;
  // Adding half a day before flooring rounds to the nearest day: 47 hours across a 23-hour day
  // give (169200 + 43200) / 86400 = 2.46, floored to 2, and minus 47 hours give -1.46, floored to
  // -2.
  return static_cast<int>(std::floor((std::difftime(mine, theirs) + 43200.0) / 86400.0));
}

bool XDATE::determineValidity() {
  // The && chain stops before daysInMonth unless year and month are in range, so checking validity
  // never triggers its error.
  date_valid_ = year_ >= year_min_valid && year_ <= year_max_valid && month_ >= 1 &&
                month_ <= 12 && day_ >= 1 && day_ <= daysInMonth(year_, month_);
  return date_valid_;
}
