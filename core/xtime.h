// XTIME: a date and a time of day together, without a zone.
//
// A plain value made of an XDATE part and an XCLOCK part; it owns nothing
// but their fields and is valid when both parts are. Its text form is the
// date, "T", then the time ("2010-01-05T09:05:30", 19 characters), or
// "ERROR" when either part is invalid; reading also takes "t" and a day-first
// date. Values taken from the clock are local time.
//
// The class also holds the process-wide exception switch of the date
// arithmetic (on from start-up), a timer printer and a self-test. The GMT
// conversions use the C library's timegm and never touch the environment, so
// the user's TZ stays in force for every local conversion.
#pragma once

#include <ctime>
#include <string>

#include "xclock.h"
#include "xdate.h"

class XTIME : public XDATE, public XCLOCK {
 public:
  static constexpr const char* invalid_serialization = "ERROR";
  static bool use_exceptions;

  // The current local date and time of day, from one reading of the clock.
  XTIME();
  // Millisecond 0.
  XTIME(int year, int month, int day, int hour, int minute, int second);
  // A date form, "T" or "t", then "HH:MM:SS": exactly 19 characters.
  explicit XTIME(const char* text);
  // The date at 00:00:00.000; the date fields are -1 when it is invalid.
  XTIME(const XDATE& date);
  // Takes the fields of each valid part (-1 for an invalid part), sets the
  // millisecond to 0 and recomputes both flags.
  XTIME(const XTIME& other);
  ~XTIME() override;

  bool isValid() const override;
  std::string iso() const override;

  // Copy both parts field by field, millisecond included, and recompute.
  XTIME& operator=(const XTIME& other);
  bool set(const XTIME& other);

  // Each setter returns isValid() of the whole.
  bool set(int year, int month, int day, int hour, int minute, int second);
  // A text that is null, not 19 characters long, or without "T" or "t" at
  // index 10 marks both parts invalid and leaves their fields alone.
  bool set(const char* text);
  bool set(time_t seconds);
  bool setNow();

  XDATE asXDATE() const;

  // The date comparison, or the time-of-day one when the dates are equal.
  static int compare(const XTIME* a, const XTIME* b);
  bool operator==(const XTIME& other) const;
  bool operator!=(const XTIME& other) const;
  bool operator<(const XTIME& other) const;
  bool operator>(const XTIME& other) const;
  bool operator<=(const XTIME& other) const;
  bool operator>=(const XTIME& other) const;

  // Clock arithmetic on the time of day, then date arithmetic with the days
  // carried; false and nothing changed for a negative count or an invalid
  // value.
  bool add(int years, int days, int hours, int minutes, int seconds);

  // Seconds since the epoch of the value read as GMT; false (out not
  // written) for a null out, an invalid value or a year outside 1970-2037.
  bool extractCTime(time_t* out) const;
  // Takes the value as GMT and replaces it by the local date-time of the
  // same instant. False, with the value unchanged, when the value is
  // invalid, outside 1970-2037, cannot be converted, or when the local hour
  // and minute equal the GMT ones.
  bool GMT2Local();

  // Throws "XTIME exception: " + message as a std::string while the switch
  // is on; otherwise returns and the caller goes on.
  static void error(const char* message);
  static void useExceptions(bool on);
  static bool usingExceptions();
  // The first call prints "\nTIME INIT"; later ones print the call number,
  // the label and the seconds since the previous and the first call.
  static void timerPrint(const char* label);
  // 0 when every check passes, else the number of the first failing one.
  // The GMT checks pass only in a zone one hour ahead of GMT in summer and
  // equal to it in winter.
  static int selfTest();
};
