// The LIMS writer's value texts, made as the comma-separated writer makes
// its fields, and its order types. The order file itself is checked
// in tests/test_kezconv_lims.py.
#include "kez2lims.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rosetta.h"

namespace {

TEST(Kez2LimsTest, ValueTextByValueTypeAndMember) {
  ROSETTA record;
  record.setInt("c0", 42);
  record.setString("c1", "say \"hi\" & <go>");
  struct Case {
    std::string key;
    int trt;
    bool written;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"c0", 11, true, "42"},          {"c0", 901, true, "42"},
      {"c1", 21, true, "say \"\"hi\"\" & <go>"},
      {"c1", 41, true, "say \"\"hi\"\" & <go>"},
      {"c1", 101, true, "say \"\"hi\"\" & <go>"},
      {"c1", 201, true, "UNHANDLED"},  {"c1", 7, false, ""},
      {"c2", 11, false, ""},  // no member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.trt));
    KEZ2BASE_COLUMN column;
    column.key = c.key;
    column.trt = c.trt;
    std::string text;
    EXPECT_EQ(KEZ2LIMS::valueText(record, column, &text), c.written);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Kez2LimsTest, OrderTypeByApplicationStage) {
  EXPECT_STREQ(KEZ2LIMS::orderType(0), "PAO");
  EXPECT_STREQ(KEZ2LIMS::orderType(1), "MAO");
  EXPECT_STREQ(KEZ2LIMS::orderType(2), "AAO");
  for (int stage : {-1, 3, 5}) EXPECT_STREQ(KEZ2LIMS::orderType(stage), "") << stage;
}

}  // namespace
