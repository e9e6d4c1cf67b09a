// Helpers shared by XDATE, XCLOCK and XTIME: the digit masks of their text
// readers and the local breakdown of the clock. Not for use outside them.
#pragma once

#include <ctime>

namespace xtime_internal {

// -1 when the text has exactly the mask's length, a decimal digit wherever
// the mask has one (its digits are placeholders only: "1234-12-12" accepts
// 2010-01-05) and the mask's own character everywhere else; otherwise the
// index of the first character that does not match. A null mask or text
// gives 0.
int mask_match(const char* mask, const char* text);

// The first n characters (n from 1 to 10) as a base-10 integer; -1 for any
// other n, a null text or a value outside the int range.
int get_int(const char* text, int n);

// The local broken-down time of the seconds into out; false when the C
// library cannot break the value down. Re-reads TZ first, as localtime does,
// so a zone changed during the run is followed.
bool localBreakDown(time_t seconds, struct tm* out);

}  // namespace xtime_internal
