// The members' own number and date conversions against the library calls
// they stand in for: every result must be the library's, bit for bit and
// byte for byte, on the forms they take themselves and on those they hand
// back to the library.
#include "rosetta_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using rosetta_values::formatInteger;
using rosetta_values::formatReal;
using rosetta_values::isoDate;
using rosetta_values::isoTime;
using rosetta_values::parseInteger;
using rosetta_values::parseReal;

// snprintf cuts longer output at 127 characters, so a "%.20f" of a large value gives only a prefix
// of its full text. The parse checks still hand that same cut text to both sides.
std::string printed(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The bit pattern is copied through memcpy. Comparing bits tells -0.0 from 0.0 and lets a NaN
// match a NaN with the same bits, where == would fail both ways.
uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double fromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The value, the form, and whether the number fits in 64 bits as strtoll's
// ERANGE tells it.
void expectLikeStrtoll(const std::string& text, bool plain) {
  SCOPED_TRACE("\"" + text + "\"");
  // Starts opposite to the expected form, so the check fails if parseInteger never writes *plain.
  bool gotPlain = !plain;
  bool fits = false;
  // Cleared first, so an ERANGE seen next can only come from this strtoll call.
  errno = 0;
  const long long expected = std::strtoll(text.c_str(), nullptr, 10);
  const bool expectedFits = errno != ERANGE;
  // Cleared again, so the check below shows that parseInteger left errno as it found it, as its
  // header promises.
  errno = 0;
  EXPECT_EQ(parseInteger(text.c_str(), &gotPlain, &fits), expected);
  EXPECT_EQ(gotPlain, plain);
  EXPECT_EQ(fits, expectedFits);
  EXPECT_EQ(errno, 0);
}

void expectLikeStrtod(const std::string& text) {
  SCOPED_TRACE("\"" + text + "\"");
  // Bits, not ==, so the sign of zero and the NaN payload must come out as strtod gives them.
  EXPECT_EQ(bitsOf(parseReal(text.c_str())), bitsOf(std::strtod(text.c_str(), nullptr)));
}

TEST(RosettaValuesTest, IntegersReadAsStrtollReadsThem) {
  struct Case {
    std::string text;
    bool plain;  // an optional "-" and digits only
  };
  // Out-of-range texts saturate. For example, "18446744073709551615" yields LLONG_MAX with ERANGE,
  // so fits is false. A lone "-" or "" is plain, with 0 and no ERANGE.
  const std::vector<Case> cases = {
      {"", true},
      {"-", true},
      {"0", true},
      {"-0", true},
      {"7", true},
      {"000120", true},
      {"-000120", true},
      {"2147483647", true},
      {"2147483648", true},
      {"4294967301", true},
      {"9223372036854775807", true},
      {"9223372036854775808", true},
      {"-9223372036854775807", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      {"-18446744073709551616", true},
      {"99999999999999999999", true},
      {"-99999999999999999999", true},
      {"0000000000000000000000000000009223372036854775807", true},
      {"123456789012345678901234567890123456789012345678901234567890", true},
      {"+5", false},
      {"+", false},
      {" 5", false},
      {"\t-5", false},
      {"5 ", false},
      {"1x", false},
      {"0x10", false},
      {"--1", false},
      {"-+1", false},
      {"1-", false},
      {"1.5", false},
      {"1e3", false},
      {"\xd9\xa3", false},
      {"99999999999999999999x", false},
      {" -99999999999999999999", false},
  };
  for (const Case& c : cases) expectLikeStrtoll(c.text, c.plain);

  // A fixed seed makes every run draw the same texts, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const long long value = static_cast<long long>(random());
    char text[64];
    // Shifting a random 64-bit value right by 0 to 63 places spreads the magnitudes, from 19
    // digits down to one.
    std::snprintf(text, sizeof text, "%lld", value >> (random() % 64));
    expectLikeStrtoll(text, true);
    // Long runs of digits, some beyond the range, with leading zeros.
    std::string digits(random() % 4 == 0 ? "-" : "");
    // Up to two leading zeros, then 1 to 24 digits. Lengths past 19 digits pass the 64-bit range
    // and must saturate as strtoll does.
    digits.append(random() % 3, '0');
    const int length = 1 + static_cast<int>(random() % 24);
    for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    expectLikeStrtoll(digits, true);
  }
}

TEST(RosettaValuesTest, RealsReadAsStrtodReadsThem) {
  const std::vector<std::string> cases = {
      "", "-", ".", "-.", "e5", ".e5", "0", "-0", "0.0", "-0.000", "1.", ".5", "-.5", "007.50",
      "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-", "1.5kg", "1.5e", " 2e3", "\n2", "+1",
      "-+1", "0x10", "0X1p3", "-0x1.8p1", "inf", "-inf", "INF", "infinity", "nan", "-nan", "NaN",
      "nan(123)", "1e308", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "1e309", "-1e309", "1e99999999999999999999",
      "1e-99999999999999999999", "2.2250738585072014e-308", "2.2250738585072011e-308",
      "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "1e-320", "-1e-320", "1e-400", "-1e-400", "9007199254740993", "9007199254740993.0000001",
      "1e23", "8.5e-5", "0.1000000000000000055511151231257827021181583404541015625",
      "123456789012345678901234567890", "1.5e0000000000000000000000010", "0e999999", "1,5",
      "1.5.5", "1e5e5", "5-", "\xd9\xa3",
      // Around the short forms read by one multiplication or division:
      // 15 and 16 digits, powers of ten to 10^22 and beyond.
      "123456789012345", "1234567890123456", "-999999999999999", "9999999999999999",
      "12345678901234.5", "1.23456789012345", "0.00000000000001", "0.000000000000001",
      "1e22", "1e23", "9e22", "-9e22", "1e-22", "1e-23", "123456789012345e-22",
      "123456789012345e7", "123456789012345e8", "0.1e23", "5e-324", "4.35", "0.3", "-0.0e5",
      "1e0000000000000000000022", "1e-0000000000000000000022", "7e+22", "7E-22",
  };
  for (const std::string& text : cases) expectLikeStrtod(text);

  // Long mantissas that only exact arithmetic rounds right.
  expectLikeStrtod("0." + std::string(800, '3'));
  // Four hundred 9s times 1e-400 is 1 - 1e-400, which must round to 1.0.
  expectLikeStrtod(std::string(400, '9') + "e-400");
  // A long mantissa at the boundary of the smallest normal double, where rounding decides between
  // normal and subnormal.
  expectLikeStrtod("2.225073858507201136057409796709131975934819546351645648e-308");

  std::mt19937_64 random(4711);
  const char* formats[] = {"%.17g", "%.16g", "%.3g", "%.6e", "%.20f", "%a", "%.25e"};
  for (int i = 0; i < 40000; ++i) {
    // Random bit patterns take in NaNs, infinities and subnormals. Each is printed in seven
    // formats and read back, so every printf spelling is tried.
    const double value = fromBits(random());
    for (const char* format : formats) expectLikeStrtod(printed(format, value));
  }
  for (int i = 0; i < 20000; ++i) {
    // Short decimals, the values a dataset holds.
    const std::string text = std::to_string(static_cast<long long>(random() % 2000001) - 1000000) +
                             "." + std::to_string(random() % 1000);
    expectLikeStrtod(text);
  }
}

TEST(RosettaValuesTest, IntegersWrittenAsPrintfWritesThem) {
  std::vector<long long> values = {0, 1, -1, 9, 10, -10, 99, 100, INT_MAX, INT_MIN,
                                   LLONG_MAX, LLONG_MIN, LLONG_MAX - 1, LLONG_MIN + 1};
  std::mt19937_64 random(99);
  // Shifting by i % 64 gives every length from 19 digits down to 0 and -1.
  for (int i = 0; i < 10000; ++i) values.push_back(static_cast<long long>(random()) >> (i % 64));
  for (long long value : values) {
    char text[32];
    // 32 bytes hold the 20 characters of LLONG_MIN and its NUL.
    std::snprintf(text, sizeof text, "%lld", value);
    EXPECT_EQ(formatInteger(value), text);
  }
}

TEST(RosettaValuesTest, RealsWrittenAsPrintfWritesThem) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, 2.0 / 3, 5.0, 1e15, 1e16,
                                1e17, 1e20, 1e21, 1e-4, 1e-5, 123456789012345680000.0,
                                9999999999999998.0, 0.30000000000000004, 1e-310, DBL_MAX,
                                -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
                                1.797693134862315e308, kInf, -kInf, kNan, -kNan};
  std::mt19937_64 random(31337);
  // Raw bit patterns, non-finite and subnormal ones included.
  for (int i = 0; i < 100000; ++i) values.push_back(fromBits(random()));
  // Two-decimal values from 0 to 999.99, the common data case.
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(random() % 100000) / 100);
  // Decimals of every length at every scale, and their neighbours, where
  // the shortest digits and the digits printf rounds to part: near powers
  // of ten, with high leading digits, at 16 and 17 digits.
  for (int i = 0; i < 20000; ++i) {
    // A mantissa of 1 to 17 digits with a nonzero first digit, and an exponent from -30 to 30. For
    // example, "4071e-12".
    const int digits = 1 + static_cast<int>(random() % 17);
    std::string text = std::to_string(1 + random() % 9);
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    const double value = std::strtod(text.c_str(), nullptr);
    values.push_back(value);
    // Each decimal adds three values: itself, its neighbour toward zero, and the negated neighbour
    // away from zero.
    values.push_back(std::nextafter(value, 0.0));
    values.push_back(-std::nextafter(value, kInf));
  }
  for (int e = -30; e <= 30; ++e) {
    const double power = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    // Each power of ten and the two doubles just below it are pushed. The step toward zero runs
    // after each push.
    for (double v = power, n = 0; n < 3; ++n) {
      values.push_back(v);
      v = std::nextafter(v, 0.0);
    }
    values.push_back(std::nextafter(power, kInf));
    // Values just under the next power: at 16 digits printf may round them up to a 1 with a larger
    // exponent. For example, 9.9999999999999995e3 can print as "10000".
    values.push_back(std::strtod(("9.999999999999999e" + std::to_string(e)).c_str(), nullptr));
    values.push_back(std::strtod(("9.9999999999999995e" + std::to_string(e)).c_str(), nullptr));
  }
  for (double value : values) {
    // Both precisions on every value, since 16 and 17 digits part where the last digit is a
    // rounding.
    EXPECT_EQ(formatReal(value, 16), printed("%.16g", value));
    EXPECT_EQ(formatReal(value, 17), printed("%.17g", value));
  }
  // Every seventh value only, at four other precisions. The built format, for example "%.15g",
  // fits in 8 bytes.
  for (size_t i = 0; i < values.size(); i += 7) {
    for (int precision : {1, 2, 6, 15}) {
      char format[8];
      std::snprintf(format, sizeof format, "%%.%dg", precision);
      EXPECT_EQ(formatReal(values[i], precision), printed(format, values[i])) << precision;
    }
  }
  // At precision 1, 0.5 keeps its single significant digit after the point.
  EXPECT_EQ(formatReal(0.5, 1), "0.5");
  // The sign of a NaN must come out as printf writes it.
  EXPECT_EQ(formatReal(-kNan, 16), printed("%.16g", -kNan));
}

// Both dates must hold the same fields and flag: the fields are compared
// raw, since an invalid date keeps those it was given.
void expectSameDate(const XDATE& got, const XDATE& wanted) {
  // The flag, the fields compared raw through compare, and the iso text must all agree.
  EXPECT_EQ(got.isValid(), wanted.isValid());
  EXPECT_EQ(XDATE::compare(&got, &wanted), 0);
  EXPECT_EQ(got.iso(), wanted.iso());
}

void expectSameTime(const XTIME& got, const XTIME& wanted) {
  EXPECT_EQ(got.isValid(), wanted.isValid());
  // The date part and the clock part each keep a flag of their own, so both are checked besides
  // the whole.
  EXPECT_EQ(got.XDATE::isValid(), wanted.XDATE::isValid());
  EXPECT_EQ(got.XCLOCK::isValid(), wanted.XCLOCK::isValid());
  EXPECT_EQ(XTIME::compare(&got, &wanted), 0);
  // Milliseconds are checked on their own as well.
  EXPECT_EQ(got.getMilliSecond(), wanted.getMilliSecond());
  EXPECT_EQ(got.iso(), wanted.iso());
}

void expectDateReadLikeSet(const std::string& text) {
  SCOPED_TRACE("\"" + text + "\"");
  // Both start from the same nonzero date. A read that leaves the old fields in place and one that
  // resets them then show as different.
  XDATE got(1999, 9, 9);
  XDATE wanted(1999, 9, 9);
  EXPECT_EQ(rosetta_values::setDate(&got, text.c_str()), wanted.set(text.c_str()));
  expectSameDate(got, wanted);
}

void expectTimeReadLikeSet(const std::string& text) {
  SCOPED_TRACE("\"" + text + "\"");
  // Both start from the same date-time, for the same reason as in the date check.
  XTIME got(1999, 9, 9, 9, 9, 9);
  XTIME wanted(1999, 9, 9, 9, 9, 9);
  EXPECT_EQ(rosetta_values::setTime(&got, text.c_str()), wanted.set(text.c_str()));
  expectSameTime(got, wanted);
}

TEST(RosettaValuesTest, DatesReadAsTheDateClassReadsThem) {
  // Plain forms with bad fields, leap days, the edges around 1800 and 2038, other forms the class
  // reads itself, and stray blanks.
  const std::vector<std::string> dates = {
      "2010-01-05", "05/01/2010", "2010-1-5",   "1799-12-31", "1800-01-01", "2037-12-31",
      "2038-01-01", "2010-02-29", "2012-02-29", "1900-02-29", "2000-02-29", "2010-13-01",
      "2010-00-10", "2010-01-00", "2010-01-32", "0000-00-00", "9999-99-99", "2010-01-05 ",
      " 2010-01-05", "2010-01-0", "2010/01/05", "2010-01-05T00:00:00", "", "ERROR", "-010-01-05",
  };
  for (const std::string& text : dates) expectDateReadLikeSet(text);
  {
    XDATE got(2001, 2, 3);
    XDATE wanted(2001, 2, 3);
    // A null text must be handed on exactly as the class takes it.
    const char* none = nullptr;
    EXPECT_EQ(rosetta_values::setDate(&got, none), wanted.set(none));
    expectSameDate(got, wanted);
  }

  const std::vector<std::string> times = {
      "2010-01-05T09:05:30", "2010-01-05t09:05:30", "05/01/2010T09:05:30",
      "2010-01-05 09:05:30", "2010-01-05T24:00:00", "2010-01-05T23:59:59",
      "2010-01-05T09:60:00", "2010-01-05T09:05:60", "2010-01-05T9:05:30x",
      "2010-01-05T09:05:3",  "2010-01-05T09:05:300", "2010-02-30T00:00:00",
      "1799-12-31T23:59:59", "2010-01-05T09-05-30", "ERROR", "", "2010-01-05",
      "2010-1-05T09:05:30", "2010-01-05X09:05:30",
  };
  for (const std::string& text : times) expectTimeReadLikeSet(text);
  {
    XTIME got(2001, 2, 3, 4, 5, 6);
    XTIME wanted(2001, 2, 3, 4, 5, 6);
    const char* none = nullptr;
    EXPECT_EQ(rosetta_values::setTime(&got, none), wanted.set(none));
    expectSameTime(got, wanted);
  }

  std::mt19937 random(2718);
  for (int i = 0; i < 20000; ++i) {
    char text[64];
    // Years 1790 to 2049, months 0 to 13 and days 0 to 32, so invalid fields occur often. Hours to
    // 25 and minutes and seconds to 61 do the same for the clock.
    const int year = 1790 + static_cast<int>(random() % 260);
    const int month = static_cast<int>(random() % 14);
    const int day = static_cast<int>(random() % 33);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    expectDateReadLikeSet(text);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", year, month, day,
                  random() % 2 ? 'T' : 't', static_cast<int>(random() % 26),
                  static_cast<int>(random() % 62), static_cast<int>(random() % 62));
    expectTimeReadLikeSet(text);
  }
}

TEST(RosettaValuesTest, DatesWrittenAsTheDateClassWritesThem) {
  // Includes invalid dates: a negative year, a text that is no date, and a February 29 in a
  // non-leap year.
  std::vector<XDATE> dates = {XDATE(1800, 1, 1), XDATE(2037, 12, 31), XDATE(2038, 1, 1),
                              XDATE(2010, 2, 29), XDATE(-5, 1, 1), XDATE("ERROR")};
  std::vector<XTIME> times = {XTIME(1800, 1, 1, 0, 0, 0),  XTIME(2037, 12, 31, 23, 59, 59),
                              XTIME(2010, 1, 5, 24, 0, 0), XTIME(2010, 2, 30, 1, 1, 1),
                              XTIME("ERROR"),              XTIME(XDATE(2038, 1, 1))};
  std::mt19937 random(1618);
  for (int i = 0; i < 20000; ++i) {
    // Years 1795 to 2044, months 0 to 13, days 0 to 32 and hours 0 to 24. Many of the built dates
    // are invalid, so their iso text is covered too.
    const int year = 1795 + static_cast<int>(random() % 250);
    const int month = static_cast<int>(random() % 14);
    const int day = static_cast<int>(random() % 33);
    dates.emplace_back(year, month, day);
    times.emplace_back(year, month, day, static_cast<int>(random() % 25),
                       static_cast<int>(random() % 61), static_cast<int>(random() % 61));
  }
  // Every date and time must write as its own iso() writes it.
  for (const XDATE& date : dates) EXPECT_EQ(isoDate(date), date.iso());
  for (const XTIME& time : times) EXPECT_EQ(isoTime(time), time.iso());
}

}  // namespace
