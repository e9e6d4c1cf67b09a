/*
 * Gives the text readers and clock conversions of the date classes their shared pieces: a
 * digit-mask matcher, a bounded integer reader, and a local breakdown that re-reads TZ.
 */
#include "xtime_internal.h"

#include <climits>
#include <cstdlib>

namespace xtime_internal {

namespace {
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int mask_match(const char* mask, const char* text) {
  if (mask == nullptr || text == nullptr) return 0;
  int index = 0;
  for (; mask[index] != '\0'; ++index) {
    const char wanted = mask[index];
    const char got = text[index];
    if (got == '\0') return index;
    if (isDecimalDigit(wanted) ? !isDecimalDigit(got) : got != wanted) return index;
  }
  // A text longer than the mask fails at the mask's length: "2010-01-05x" against "1234-12-12"
  // gives 10.
  return text[index] == '\0' ? -1 : index;
}

int get_int(const char* text, int n) {
  if (text == nullptr || n < 1 || n > 10) return -1;
  char copy[11];
  int length = 0;
  // Stops at the end of a short text rather than reading past it.
  while (length < n && text[length] != '\0') {
    copy[length] = text[length];
    ++length;
  }
  copy[length] = '\0';
  const long value = std::strtol(copy, nullptr, 10);
  // long may be wider than int, so "9999999999" parses but is refused with -1.
  if (value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

bool localBreakDown(time_t seconds, struct tm* out) {
  tzset();
  return localtime_r(&seconds, out) != nullptr;
}

}  // namespace xtime_internal
