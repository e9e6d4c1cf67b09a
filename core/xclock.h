// XCLOCK: a time of day (hour, minute, second, millisecond) without a date.
//
// A plain value: it owns nothing but its fields. The validity flag is
// recomputed after every change: hour 0-23, minute 0-59, second 0-59 (no
// leap second) and millisecond 0-999. An invalid time keeps the fields it
// was given, writes "ERROR" and answers -1 from its getters; bad texts never
// throw. The millisecond is carried but never written. XTIME (xtime.h)
// derives from this class and from XDATE.
#pragma once

#include <ctime>
#include <string>

class XCLOCK {
 public:
  // The current local time of day, millisecond 0.
  XCLOCK();
  XCLOCK(int hour, int minute, int second);
  // "HH:MM:SS"; anything else (null included) gives an invalid time.
  explicit XCLOCK(const char* text);
  // Copies all four fields and the flag.
  XCLOCK(const XCLOCK& other);
  virtual ~XCLOCK();

  virtual bool isValid() const;
  // "%2.2d:%2.2d:%2.2d", or "ERROR" when invalid.
  virtual std::string iso() const;
  // "HH:MM", followed by ":SS" when withSeconds is above 0; "ERROR" when
  // invalid.
  virtual std::string hms(int withSeconds) const;

  // Copy hour, minute, second and millisecond and recompute the flag.
  XCLOCK& operator=(const XCLOCK& other);
  bool set(const XCLOCK& other);

  // Each setter returns the new validity; the forms without a millisecond
  // set it to 0.
  bool set(int hour, int minute, int second);
  bool set(int hour, int minute, int second, int millisecond);
  bool set(const char* text);
  // The local time of day of the given seconds since the epoch; invalid
  // when the C library cannot break the value down.
  bool set(time_t seconds);
  bool setNow();

  // The field when the time is valid, else -1.
  int getHour() const;
  int getMinute() const;
  int getSecond() const;
  int getMilliSecond() const;

  // The sign orders a against b over hour, minute and second; the
  // millisecond takes no part. Reads the fields, not the flags.
  static int compare(const XCLOCK* a, const XCLOCK* b);
  bool operator==(const XCLOCK& other) const;
  bool operator!=(const XCLOCK& other) const;
  bool operator<(const XCLOCK& other) const;
  bool operator>(const XCLOCK& other) const;
  bool operator<=(const XCLOCK& other) const;
  bool operator>=(const XCLOCK& other) const;

  // Clock arithmetic; false for a negative count or an invalid time, which
  // then stay unchanged (the day count is not written by add). add writes
  // the whole days carried past midnight; subtract writes the days borrowed
  // before midnight (0 when none). Both return the new validity.
  bool add(int hours, int minutes, int seconds, int& dayCarry);
  bool subtract(int hours, int minutes, int seconds, int& daysBorrowed);

 protected:
  bool determineValidity();

  bool clock_valid_;
  int hour_;
  int minute_;
  int second_;
  int millisecond_;
};
