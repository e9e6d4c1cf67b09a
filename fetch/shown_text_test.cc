#include "shown_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, ControlsShowAsQuestionMarksAndTextStays) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"plain text, 100% (ok) ~", "plain text, 100% (ok) ~"},
      {"two\nlines\n", "two\nlines\n"},
      {std::string("nul\0bel\a", 8), "nul?bel?"},
      {"\x1b[31mred\x1b[0m\r\t", "?[31mred?[0m??"},
      {"del\x7f", "del?"},
      // C1 controls: in UTF-8 (U+0080 to U+009F) and as lone bytes.
      {"\xc2\x9b" "2J \xc2\x80 \xc2\x9f", "?2J ? ?"},
      {"\x9b" "2J \x80\x85", "?2J ??"},
      // UTF-8 letters and symbols, the last character of the C1 range's
      // neighbours (U+00A0), and Latin-1 letters outside UTF-8.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"caf\xe9 na\xefve", "caf\xe9 na\xefve"},
      // Sequences that are no UTF-8: each byte on its own.
      {"\xe2\x82", "\xe2?"},
      {"\xc0\x9b \xe0\x80\x9b \xed\xa0\x80", "\xc0? \xe0?? \xed\xa0?"},
      {"\xf4\x90\x80\x80", "\xf4???"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shownText(c.sent), c.shown) << c.sent;
}

TEST(ShownText, PrintedAsShown) {
  testing::internal::CaptureStdout();
  printShown("\nError: \x1b]0;title\x1b\\\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: ?]0;title?\\\n");
}

}  // namespace
