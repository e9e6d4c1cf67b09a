// Text forms of member values as the C library and the date classes give
// them, for the tree's members: each function yields exactly what the
// library call named beside it yields, but takes the common plain forms
// (decimal digits, fixed-width dates) itself and leaves every other text to
// that call. A wide record holds thousands of such values, and the library
// calls (locale look-ups, format parsing, virtual calls) would cost more
// than all the rest of reading or writing it.
#pragma once

#include <string>

#include "xtime.h"

namespace rosetta_values {

// strtoll(text, nullptr, 10), saturating; *plain tells whether the text is
// an optional "-" followed by decimal digits and nothing else (the empty
// text and a lone "-" included), the integer form of the tree text, and
// *fits whether its number lies in the 64-bit range (strtoll then leaves
// errno alone).
long long parseInteger(const char* text, bool* plain, bool* fits);

// strtod(text, nullptr).
double parseReal(const char* text);

// printf "%lld" (and so "%d" for an int).
std::string formatInteger(long long value);

// printf "%.<precision>g", for precision 1 to 17.
std::string formatReal(double value, int precision);
// printf "%.16g" written at out (32 bytes of room) where it is plain
// decimal notation (the value rounded to 16 significant digits lies in
// 1e-4 .. 1e16, most data), returning its end; null, and nothing written,
// for other values (zero, subnormal and not finite ones included). For
// writers that make no std::string per value.
char* putPlainReal(double value, char* out);

// XDATE::set(text) and XTIME::set(text); the result is the new validity.
bool setDate(XDATE* date, const char* text);
bool setTime(XTIME* time, const char* text);

// XDATE::iso() of a plain date and XTIME::iso() of a plain date-time.
std::string isoDate(const XDATE& date);
std::string isoTime(const XTIME& time);
// isoDate written at out (10 bytes of room) where it is the plain
// "YYYY-MM-DD" form, returning its end; null, and nothing written, for the
// other forms. For writers that make no std::string per value.
char* putIsoDate(const XDATE& date, char* out);

}  // namespace rosetta_values
