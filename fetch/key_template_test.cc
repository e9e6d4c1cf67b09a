/*
 * Tests KeyTemplate at compile time and at run time. hasFields accepts a template only when its
 * fields match the kinds string in count and order. fill writes decimal fields and three-character
 * text fields.
 */
#include "key_template.h"

#include <gtest/gtest.h>

namespace {

using KeyTemplate::fill;
using KeyTemplate::hasFields;

TEST(KeyTemplate, FieldsAreReadAtCompileTime) {
  static_assert(hasFields("a%db%dc", "dd"));
  // "%%" is a literal percent sign, so only two fields are counted here.
  static_assert(hasFields("%d%%%-3.3s", "ds"));
  static_assert(hasFields("no fields, 100%%", ""));
  // One field against two kinds is refused: the counts must be equal.
  static_assert(!hasFields("%d", "dd"));
  static_assert(!hasFields("%s", "s"));      // only the three-character text field
  static_assert(!hasFields("%3d", "d"));     // no widths on numbers
  static_assert(!hasFields("%ld", "d"));
  static_assert(!hasFields("%n", ""));
  static_assert(!hasFields("trailing %", ""));
  static_assert(!hasFields("%-3.3s%d", "ds"));  // the order counts
}

TEST(KeyTemplate, FillsDecimalsAndThreeCharacterTexts) {
  struct Case {
    const char* tmpl;
    std::vector<KeyTemplate::Field> fields;
    const char* want;
  } cases[] = {
      {"a%db%dc", {12, -7}, "a12b-7c"},
      {"%d|%d", {0, -2147483647 - 1}, "0|-2147483648"},
      {"[%-3.3s]", {std::string("rc")}, "[rc ]"},
      {"[%-3.3s]", {std::string("affy66")}, "[aff]"},
      {"[%-3.3s]", {std::string("")}, "[   ]"},
      {"[%-3.3s]", {std::string("a\0bc", 4)}, "[a  ]"},  // a C text ends at its NUL
      {"100%%:%d", {5}, "100%:5"},
  };
  // The template is streamed with each failure to show which case failed.
  for (const Case& c : cases) EXPECT_EQ(fill(c.tmpl, c.fields), c.want) << c.tmpl;
}

}  // namespace
