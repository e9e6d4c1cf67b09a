// XDATE: a Gregorian calendar date limited to the years 1800 to 2037.
//
// A plain value: it owns nothing but its fields. The validity flag is
// recomputed after every change; an invalid date keeps the fields it was
// given, writes "ERROR" and answers -1 from its getters. Bad texts never
// throw. Only the month-length lookup of the arithmetic throws, through
// XTIME::error while XTIME::use_exceptions is on. XTIME (xtime.h) derives
// from this class and from XCLOCK.
#pragma once

#include <ctime>
#include <string>

class XTIME;

class XDATE {
 public:
  static constexpr int year_min_valid = 1800;
  static constexpr int year_max_valid = 2037;
  static constexpr int days_norm[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static constexpr int days_leap[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static constexpr const char* month_name[12] = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  static constexpr const char* month_abbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  // Today's local date.
  XDATE();
  XDATE(int year, int month, int day);
  // "YYYY-MM-DD" or day first "DD/MM/YYYY"; anything else (null included)
  // gives an invalid date.
  explicit XDATE(const char* text);
  // Copies the fields and the flag as they stand; from an XTIME this is its
  // date part.
  XDATE(const XDATE& other);
  virtual ~XDATE();

  virtual bool isValid() const;
  // "%4.4d-%2.2d-%2.2d", or "ERROR" when invalid.
  virtual std::string iso() const;
  // 1: 05/01/2010, 20: 5 Jan 2010, 21: 05 Jan 2010, 30: 5 January 2010,
  // 31: 05 January 2010, any other style: 5/1/2010. "ERROR" when invalid.
  virtual std::string dmy(int style) const;

  // Copy year, month and day and recompute the flag.
  XDATE& operator=(const XDATE& other);
  bool set(const XDATE& other);

  // Each setter returns the new validity.
  bool set(int year, int month, int day);
  bool set(const char* text);
  // The local date of the given seconds since the epoch; invalid when the C
  // library cannot break the value down.
  bool set(time_t seconds);
  bool setNow();

  XTIME asXTIME() const;

  // The field when the date is valid, else -1.
  int getYear() const;
  int getMonth() const;
  int getDay() const;
  // The table entry, or "INVALID_MONTH" for an invalid date.
  std::string getMonthName() const;
  std::string getMonthAbbrev() const;

  // The sign orders a against b: years, then months, then days. Reads the
  // fields, not the flags.
  static int compare(const XDATE* a, const XDATE* b);
  bool operator==(const XDATE& other) const;
  bool operator!=(const XDATE& other) const;
  bool operator<(const XDATE& other) const;
  bool operator>(const XDATE& other) const;
  bool operator<=(const XDATE& other) const;
  bool operator>=(const XDATE& other) const;

  static bool isLeapYear(int year);
  static int daysInYear(int year);
  // Month length for 1800-2037 and months 1-12; anything else goes to
  // XTIME::error (which throws while exceptions are on) and then counts 30.
  static int daysInMonth(int year, int month);
  // 1-12 for the first month whose English name begins with the text (at
  // least 3 characters, any case); -1 otherwise.
  static int monthNameToNumber(const char* text);
  bool isLeapYear() const;
  // Whole years from this date to today's local date; -1 for an invalid or
  // future date.
  int getAge() const;
  // The same counted to the given day instead of today; -1 also when that
  // day is invalid.
  int getAgeOn(const XDATE& day) const;

  // Date arithmetic; false for a negative count or an invalid date, which
  // then stay unchanged. add carries a day beyond its month into the next
  // one (2004-02-29 plus a year is 2005-03-01); subtract turns 29 February
  // of a common year into the 28th (2004-02-29 less a year is 2003-02-28).
  // Both return the new validity.
  bool add(int years, int days);
  bool add(int days);
  bool operator+=(int days);
  bool subtract(int years, int days);

  // Midnight of the date, daylight saving left to the C library; day, month
  // and year -1 (before the offsets) for an invalid date.
  struct tm asStructTm() const;
  // Local midnight of the date in seconds since the epoch; -1 when the value
  // (as a whole, for an XTIME) is invalid or cannot be converted.
  time_t asTimeT() const;
  // Whole days from other to this date, rounded to the nearest day so that
  // summer-time hours do not shift the count; 0 when either cannot be
  // converted.
  int daysSince(const XDATE& other) const;

 protected:
  bool determineValidity();
  // add with counts wide enough for a date-time's carried days.
  bool addCounts(long long years, long long days);

  bool date_valid_;
  int year_;
  int month_;
  int day_;
};
