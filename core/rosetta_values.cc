#include "rosetta_values.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "rosetta_format.h"

namespace rosetta_values {

namespace {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

inline int digitValue(char c) { return c - '0'; }

// The number of n digits from text; the caller has checked that they are.
inline int digitsValue(const char* text, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + digitValue(text[i]);
  return value;
}

// Whether text begins with "YYYY-MM-DD" (digits where the letters stand).
// Each byte is looked at only when those before it fit, so a shorter text
// is never read past its end.
inline bool beginsWithDate(const char* t) {
  return isDigit(t[0]) && isDigit(t[1]) && isDigit(t[2]) && isDigit(t[3]) && t[4] == '-' &&
         isDigit(t[5]) && isDigit(t[6]) && t[7] == '-' && isDigit(t[8]) && isDigit(t[9]);
}

// Whether t, from its index 10, is "T" or "t", then "HH:MM:SS", then its end.
inline bool endsWithClock(const char* t) {
  return (t[10] == 'T' || t[10] == 't') && isDigit(t[11]) && isDigit(t[12]) && t[13] == ':' &&
         isDigit(t[14]) && isDigit(t[15]) && t[16] == ':' && isDigit(t[17]) && isDigit(t[18]) &&
         t[19] == '\0';
}

// value as n digits with leading zeros; value must lie in 0 .. 10^n - 1.
inline char* putDigits(char* out, int value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + n;
}

// "%4.4d-%2.2d-%2.2d" of fields that give exactly that many digits.
bool dateFieldsFit(int year, int month, int day) {
  return year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 && day <= 99;
}

// "00" "01" ... "99".
struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

char* putDate(char* out, int year, int month, int day) {
  out = putDigits(out, year, 4);
  *out++ = '-';
  out = putDigits(out, month, 2);
  *out++ = '-';
  return putDigits(out, day, 2);
}

}  // namespace

long long parseInteger(const char* text, bool* plain, bool* fits) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* digits = p;
  // Nineteen digits always fit in 64 bits: only longer runs need checking.
  unsigned long long magnitude = 0;
  for (; isDigit(*p); ++p) magnitude = magnitude * 10 + static_cast<unsigned>(digitValue(*p));
  bool overflow = false;
  if (p - digits > 19) {
    magnitude = 0;
    for (const char* q = digits; q < p; ++q) {
      const unsigned digit = static_cast<unsigned>(digitValue(*q));
      if (magnitude > (ULLONG_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
  }
  if (*p != '\0') {
    // Signs, blanks, prefixes and trailing bytes: the library's own rules.
    *plain = false;
    const int saved = errno;
    errno = 0;
    const long long number = std::strtoll(text, nullptr, 10);
    *fits = errno != ERANGE;
    errno = saved;
    return number;
  }
  *plain = true;
  const unsigned long long kMaxMagnitude = static_cast<unsigned long long>(LLONG_MAX);
  if (negative) {
    // The magnitude of LLONG_MIN is one more than LLONG_MAX.
    *fits = !overflow && magnitude <= kMaxMagnitude + 1;
    if (!*fits) return LLONG_MIN;  // strtoll saturates
    return magnitude > kMaxMagnitude ? LLONG_MIN : -static_cast<long long>(magnitude);
  }
  *fits = !overflow && magnitude <= kMaxMagnitude;
  if (!*fits) return LLONG_MAX;
  return static_cast<long long>(magnitude);
}

double parseReal(const char* text) {
  // Only a plain decimal number, "-"? digits ["." digits] [exponent], that
  // makes the whole text is read here; from_chars rounds it correctly, as
  // strtod does. Blanks, "+", hexadecimal, inf and nan, trailing bytes and
  // values out of range go to strtod.
  //
  // Most values have few digits: with at most 15 of them the digits make an
  // integer that a double holds exactly, and so does a power of ten up to
  // 10^22, so one multiplication or division, rounded once, gives the
  // correctly rounded value itself.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint64_t digitsValue = 0;  // of the first 19 digits
  const char* mantissa = p;
  for (; isDigit(*p); ++p) digitsValue = digitsValue * 10 + static_cast<uint64_t>(*p - '0');
  size_t digits = static_cast<size_t>(p - mantissa);
  long fractionDigits = 0;
  if (*p == '.') {
    const char* fraction = ++p;
    for (; isDigit(*p); ++p) digitsValue = digitsValue * 10 + static_cast<uint64_t>(*p - '0');
    fractionDigits = p - fraction;
    digits += static_cast<size_t>(fractionDigits);
  }
  bool plain = digits > 0;
  long exponentValue = 0;
  bool smallExponent = true;
  if (plain && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* exponent = p;
    for (; isDigit(*p); ++p) {
      if (p - exponent < 6) exponentValue = exponentValue * 10 + (*p - '0');
    }
    plain = p > exponent;
    smallExponent = p - exponent <= 6;
    if (negativeExponent) exponentValue = -exponentValue;
  }
  if (plain && *p == '\0' && digits <= 15 && smallExponent) {
    const long power = exponentValue - fractionDigits;
    if (power >= -22 && power <= 22) {
      double value = static_cast<double>(digitsValue);
      value = power < 0 ? value / kPowersOfTen[-power] : value * kPowersOfTen[power];
      return negative ? -value : value;
    }
  }
  if (plain && *p == '\0') {
    double value = 0;
    const std::from_chars_result result =
        std::from_chars(text, p, value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == p) return value;
  }
  return std::strtod(text, nullptr);
}

std::string formatInteger(long long value) {
  char text[24];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Writes value as "%.16g" writes it where that is plain decimal notation
// (the value rounded to 16 significant digits lies in 1e-4 .. 1e16, the
// range of most data), and returns the end of the text; null elsewhere, and
// for zero, subnormal or not finite values, which the caller formats with
// std::to_chars. The rounding is exact, with ties to even as printf has
// them: the value is m * 2^e, so the 16 digits are m * 10^(15 - X) / 2^-e
// rounded, X the decimal exponent, a product of at most 117 bits. Several
// times cheaper than the general forms. out must hold 32 bytes.
char* putPlainReal(double value, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return nullptr;
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int shift = 1075 - biased;  // value = mantissa * 2^-shift
  // 2^(52 - shift) <= |value| < 2^(53 - shift): the decimal exponent is
  // floor((52 - shift) * log10(2)) (78913 / 2^18 is close enough, the shift
  // an arithmetic one) or the next one up, or one more after rounding.
  int exponent = ((52 - shift) * 78913) >> 18;
  static constexpr uint64_t kPowers[20] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
      100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
      10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
      100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};
  uint64_t digits = 0;
  for (;;) {
    if (exponent < -4 || exponent > 15) return nullptr;
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(mantissa) * kPowers[15 - exponent];
    if (shift <= 0) {
      digits = static_cast<uint64_t>(scaled << -shift);
    } else {
      digits = static_cast<uint64_t>(scaled >> shift);
      const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(digits) << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    }
    if (digits >= kPowers[16]) {
      ++exponent;
    } else if (digits < kPowers[15]) {
      --exponent;
    } else {
      break;
    }
  }

  // The 16 digits, then as "%g" lays them out: trailing zeros of the
  // fraction dropped, and the point with them when none is left.
  char text[16];
  uint32_t high = static_cast<uint32_t>(digits / 100000000);
  uint32_t low = static_cast<uint32_t>(digits % 100000000);
  for (int i = 6; i >= 0; i -= 2) {
    std::memcpy(text + i, kDigitPairs.text + 2 * (high % 100), 2);
    std::memcpy(text + 8 + i, kDigitPairs.text + 2 * (low % 100), 2);
    high /= 100;
    low /= 100;
  }
  // The trailing zeros (at most 15: digits has 16 and does not start with
  // one) counted eight, four, two and one at a time.
  int zeros = 0;
  uint64_t rest = digits;
  if (rest % 100000000 == 0) {
    rest /= 100000000;
    zeros += 8;
  }
  if (rest % 10000 == 0) {
    rest /= 10000;
    zeros += 4;
  }
  if (rest % 100 == 0) {
    rest /= 100;
    zeros += 2;
  }
  if (rest % 10 == 0) zeros += 1;
  const int count = 16 - zeros > exponent + 1 ? 16 - zeros : exponent + 1;
  char* q = out;
  if (value < 0) *q++ = '-';
  if (exponent < 0) {
    *q++ = '0';
    *q++ = '.';
    for (int i = -1; i > exponent; --i) *q++ = '0';
    std::memcpy(q, text, static_cast<size_t>(count));
    return q + count;
  }
  std::memcpy(q, text, static_cast<size_t>(exponent + 1));
  q += exponent + 1;
  if (count > exponent + 1) {
    *q++ = '.';
    std::memcpy(q, text + exponent + 1, static_cast<size_t>(count - exponent - 1));
    q += count - exponent - 1;
  }
  return q;
}

std::string formatReal(double value, int precision) {
  // to_chars with a precision writes what printf "%.<precision>g" writes in
  // the C locale; inf and nan keep printf's own spelling.
  if (std::isfinite(value) && precision >= 1 && precision <= 17) {
    char text[64];
    if (precision == 16) {
      const char* end = putPlainReal(value, text);
      if (end != nullptr) return std::string(static_cast<const char*>(text), end);
    }
    const std::to_chars_result result = std::to_chars(
        text, text + sizeof text, value, std::chars_format::general, precision);
    if (result.ec == std::errc()) return std::string(text, result.ptr);
  }
  return rosettaFormat("%.*g", precision, value);
}

bool setDate(XDATE* date, const char* text) {
  if (text != nullptr && beginsWithDate(text) && text[10] == '\0') {
    return date->set(digitsValue(text, 4), digitsValue(text + 5, 2), digitsValue(text + 8, 2));
  }
  return date->set(text);
}

bool setTime(XTIME* time, const char* text) {
  if (text != nullptr && beginsWithDate(text) && endsWithClock(text)) {
    return time->set(digitsValue(text, 4), digitsValue(text + 5, 2), digitsValue(text + 8, 2),
                     digitsValue(text + 11, 2), digitsValue(text + 14, 2),
                     digitsValue(text + 17, 2));
  }
  return time->set(text);
}

std::string isoDate(const XDATE& date) {
  if (!date.isValid()) return XTIME::invalid_serialization;
  const int year = date.getYear();
  const int month = date.getMonth();
  const int day = date.getDay();
  if (!dateFieldsFit(year, month, day)) return date.iso();
  char text[10];
  putDate(text, year, month, day);
  return std::string(text, sizeof text);
}

char* putIsoDate(const XDATE& date, char* out) {
  if (!date.isValid()) return nullptr;
  const int year = date.getYear();
  const int month = date.getMonth();
  const int day = date.getDay();
  if (!dateFieldsFit(year, month, day)) return nullptr;
  return putDate(out, year, month, day);
}

std::string isoTime(const XTIME& time) {
  if (!time.isValid()) return XTIME::invalid_serialization;
  const int year = time.getYear();
  const int month = time.getMonth();
  const int day = time.getDay();
  const int hour = time.getHour();
  const int minute = time.getMinute();
  const int second = time.getSecond();
  if (!dateFieldsFit(year, month, day) || hour < 0 || hour > 99 || minute < 0 || minute > 99 ||
      second < 0 || second > 99) {
    return time.iso();
  }
  char text[19];
  char* out = putDate(text, year, month, day);
  *out++ = 'T';
  out = putDigits(out, hour, 2);
  *out++ = ':';
  out = putDigits(out, minute, 2);
  *out++ = ':';
  putDigits(out, second, 2);
  return std::string(text, sizeof text);
}

}  // namespace rosetta_values
