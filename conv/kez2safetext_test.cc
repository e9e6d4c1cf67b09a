// Texts cleaned to valid UTF-8 without forbidden characters, and escaped for
// XML character data. Python's own UTF-8 decoder checks the same cases end
// to end (tests/test_kezconv_lims.py).
#include "kez2safetext.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct CleanCase {
  std::string text;
  std::string clean;
};

TEST(Kez2SafeTextTest, CleanTextKeepsWellFormedUtf8AndReplacesTheRest) {
  const std::vector<CleanCase> cases = {
      {"", ""},
      {"plain ASCII, 'quoted' & <marked>", "plain ASCII, 'quoted' & <marked>"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string("nul\0here", 8), "nul" + kFffd + "here"},
      {"bell\x07 esc\x1b del\x7f", "bell" + kFffd + " esc" + kFffd + " del" + kFffd},
      {"caf\xC3\xA9 Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\xA0 \xEF\xBF\xBD \xF4\x8F\xBF\xBF", "\xC2\xA0 \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},
      // C1 controls and the non-characters XML excludes.
      {"\xC2\x80\xC2\x9C\xC2\x9F", kFffd + kFffd + kFffd},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd},
      // Latin-1 bytes, stray continuation bytes, bytes that never start one.
      {"caf\xE9!", "caf" + kFffd + "!"},
      {"\x80\xBF", kFffd + kFffd},
      {"\xC0\xAF \xC1\xBF \xF5\x80 \xFF", kFffd + kFffd + " " + kFffd + kFffd + " " + kFffd +
                                              kFffd + " " + kFffd},
      // Overlong, surrogate and beyond U+10FFFF: the lead byte alone is the
      // ill-formed part, its followers stand on their own.
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"\xF0\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      // Cut short: one replacement for the part read.
      {"\xE2\x82", kFffd},
      {"\xE2\x82x", kFffd + "x"},
      {"\xF0\x9F\x98", kFffd},
      {"\xF0\x9F\x98\xC3\xA9", kFffd + "\xC3\xA9"},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(kez2CleanText(c.text), c.clean);
  }
}

TEST(Kez2SafeTextTest, XmlTextEscapesTheMarkupCharactersOfCleanText) {
  EXPECT_EQ(kez2XmlText("a&b<c>d \"e\" 'f'"), "a&amp;b&lt;c&gt;d \"e\" 'f'");
  EXPECT_EQ(kez2XmlText("&amp; &#38;"), "&amp;amp; &amp;#38;");
  EXPECT_EQ(kez2XmlText("x\x01<\xFF"), "x" + kFffd + "&lt;" + kFffd);
  // A reader keeps tab and LF in character data, but makes a LF of a CR.
  EXPECT_EQ(kez2XmlText("a\r\nb\rc\td\ne"), "a&#13;\nb&#13;c\td\ne");
}

}  // namespace
