/*
 * Checks escaping by style, both on plain texts and on members of each value type, and the caveats
 * for unconverted column types. Each text is appended after a "<" prefix, so the tests also check
 * that appending keeps what the string already held.
 */
#include "kez2fieldtext.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2recordtext.h"
#include "rosebase.h"
#include "rosetta.h"

namespace {


TEST(Kez2FieldTextTest, EscapesTextsByStyle) {
  struct Case {
    std::string text, quoted, unquoted;
  };
  // NUL bytes and UTF-8 bytes pass through both styles unchanged. A CR LF pair becomes two blanks,
  // not one.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"plain, text", "plain, text", "plain, text"},
      {"\"", "\"\"", "\""},
      {"A\"B, C", "A\"\"B, C", "A\"B, C"},
      {"\"\"x\"", "\"\"\"\"x\"\"", "\"\"x\""},
      {"a\tb\r\nc\n", "a\tb\r\nc\n", "a b  c "},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string quoted = "<", unquoted = "<";
    Kez2FieldText::appendEscaped(Kez2FieldText::kQuoted, c.text, &quoted);
    Kez2FieldText::appendEscaped(Kez2FieldText::kUnquoted, c.text, &unquoted);
    EXPECT_EQ(quoted, "<" + c.quoted);
    EXPECT_EQ(unquoted, "<" + c.unquoted);
    // For example, the 4-byte text "" x " has three quotes, each doubled, giving 7 bytes, within
    // the bound of 8.
    EXPECT_LE(c.quoted.size(), Kez2FieldText::escapedBound(Kez2FieldText::kQuoted, c.text.size()));
  }
}

// What is escaped is what the member holds: texts whatever they stand for,
// never the numbers and dates.
TEST(Kez2FieldTextTest, MembersAreEscapedByWhatTheyHold) {
  ROSETTA record;
  record.setString("s", "x\t\"y\"");
  record.setInt("i", -12);
  record.setLint("l", 1234567890123LL);
  record.setReal("r", 1e20);
  record.setDate("d", XDATE("2010-01-05"));
  record.setTime("t", XTIME("2010-01-05T09:05:30"));
  record.setBool("b", true);
  struct Case {
    const char* name;
    std::string quoted, unquoted;
  };
  // A tab stays inside a quoted field but becomes a blank unquoted. The date-time is written as it
  // stands in both styles. The flag's expected text is taken from the member itself, so the test
  // checks only that neither style alters it.
  const std::vector<Case> cases = {
      {"s", "x\t\"\"y\"\"", "x \"y\""}, {"i", "-12", "-12"},
      {"l", "1234567890123", "1234567890123"}, {"r", "1e+20", "1e+20"},
      {"d", "2010-01-05", "2010-01-05"}, {"t", "2010-01-05T09:05:30", "2010-01-05T09:05:30"},
      {"b", record.pointerRoseBase("b")->getString(), record.pointerRoseBase("b")->getString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ROSE_BASE* member = record.pointerRoseBase(c.name);
    ASSERT_NE(member, nullptr);
    std::string quoted, unquoted;
    Kez2FieldText::appendMember(Kez2FieldText::kQuoted, *member, &quoted);
    Kez2FieldText::appendMember(Kez2FieldText::kUnquoted, *member, &unquoted);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(unquoted, c.unquoted);
  }
}

// Only types 999 and 0 draw a caveat, one per column, in column order.
TEST(Kez2FieldTextTest, UnconvertedColumnsAreNamedOnce) {
  std::vector<KEZ2BASE_COLUMN> columns(5);
  const int types[] = {11, 999, 201, 0, 41};
  const char* names[] = {"eid", "300-0.0", "100-0.0", "7-1.2", "41200-0.0"};
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].trt = types[i];
    columns[i].nam = names[i];
  }
  EXPECT_EQ(Kez2RecordText::unconvertedCaveats(columns),
            (std::vector<std::string>{"column 300-0.0: values of type 999 are not converted",
                                      "column 7-1.2: values of type 0 are not converted"}));
}

}  // namespace
