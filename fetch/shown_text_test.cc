#include "shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlsAndCharactersAsEachConsoleShowsThem) {
  struct Case {
    std::string sent, inUtf8, elsewhere;
  } cases[] = {
      {"plain text, 100% (ok) ~", "plain text, 100% (ok) ~", "plain text, 100% (ok) ~"},
      {std::string("nul\0bel\a", 8), "nul?bel?", "nul?bel?"},
      {"\x1b[31mred\x1b[0m\r\t", "?[31mred?[0m??", "?[31mred?[0m??"},
      {"del\x7f", "del?", "del?"},
      // C1 controls: in UTF-8 (U+0080 to U+009F) and as lone bytes.
      {"\xc2\x9b" "2J \xc2\x80 \xc2\x9f", "?2J ? ?", "??2J ?? ??"},
      {"\x9b" "2J \x80\x85", "?2J ??", "?2J ??"},
      // UTF-8 letters and symbols, and U+00A0 beside the C1 range.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "caf?? ??? ???? ??"},
      // Latin-1 letters are no UTF-8, and 0x9B inside "\xc3\x9b" is CSI to a
      // console that does not take UTF-8.
      {"caf\xe9 na\xefve", "caf? na?ve", "caf? na?ve"},
      {"\xc3\x9b" "2J", "\xc3\x9b" "2J", "??2J"},
      // Sequences that are no UTF-8: every byte of them.
      {"\xe2\x82", "??", "??"},
      {"\xc0\x9b \xe0\x80\x9b \xed\xa0\x80", "?? ??? ???", "?? ??? ???"},
      {"\xf4\x90\x80\x80", "????", "????"},
      // Bidirectional controls (U+061C, U+200E, U+202E, U+202C, U+2066,
      // U+2069), zero-width characters (U+200B, U+200D, U+2060, U+FEFF, the
      // tag U+E0041), the line separator U+2028, and their neighbours
      // U+200A, U+2030 and U+2070, which stay.
      {"\xd8\x9c" "a\xe2\x80\x8e" "b\xe2\x80\xae" "gnp.exe\xe2\x80\xac" "c\xe2\x81\xa6" "d\xe2\x81\xa9",
       "?a?b?gnp.exe?c?d?", "??a???b???gnp.exe???c???d???"},
      {"a\xe2\x80\x8b" "b\xe2\x80\x8d" "c\xe2\x81\xa0" "d\xef\xbb\xbf" "e\xf3\xa0\x81\x81" "f",
       "a?b?c?d?e?f", "a???b???c???d???e????f"},
      {"a\xe2\x80\xa8" "b", "a?b", "a???b"},
      {"\xe2\x80\x8a \xe2\x80\xb0 \xe2\x81\xb0", "\xe2\x80\x8a \xe2\x80\xb0 \xe2\x81\xb0",
       "??? ??? ???"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownText(c.sent, true), c.inUtf8) << c.sent;
    EXPECT_EQ(shownText(c.sent, false), c.elsewhere) << c.sent;
  }
}

TEST(ShownText, FurtherLinesAreMarkedAsTheServers) {
  struct Case {
    std::string sent, shown;
  } cases[] = {
      {"line1\n\nCreated kez_abc_x.dat\nRun end : 2026",
       "line1\n  \n  Created kez_abc_x.dat\n  Run end : 2026"},
      {"\nDownload failure", "\n  Download failure"},
      {"two\nlines\n", "two\n  lines\n  "},
      {"one line", "one line"},
  };
  for (const Case& c : cases) {
    for (const bool utf8 : {true, false}) EXPECT_EQ(shownText(c.sent, utf8), c.shown) << c.sent;
  }
}

TEST(ShownText, ALongTextIsShownByItsStart) {
  const std::string bound(kShownLength, 'x');
  struct Case {
    std::string sent, inUtf8, elsewhere;
  } cases[] = {
      {bound, bound, bound},
      {bound + "y", bound + "... (1 byte left out)", bound + "... (1 byte left out)"},
      {bound + std::string(10 << 20, 'y'), bound + "... (10485760 bytes left out)",
       bound + "... (10485760 bytes left out)"},
      // A character that would reach past the bound is left out whole.
      {bound.substr(1) + "\xc3\xa9z", bound.substr(1) + "... (3 bytes left out)",
       bound.substr(1) + "?... (2 bytes left out)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownText(c.sent, true), c.inUtf8) << c.sent.size();
    EXPECT_EQ(shownText(c.sent, false), c.elsewhere) << c.sent.size();
  }
  // The bound counts the bytes sent, not the marks shown for them.
  std::string lines;
  for (size_t i = 0; i < kShownLength; ++i) lines += "\n  ";
  EXPECT_EQ(shownText(std::string(kShownLength + 10, '\n'), true),
            lines + "... (10 bytes left out)");
}

}  // namespace
