// Which values name their bulk column: three digit runs joined by single
// underscores equal by value to the column's field id, instance and array
// index, with no run wrapping into a valid-looking identifier.
#include "kez2bulk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

KEZ2BASE_COLUMN bulkColumn(int fid, int ins, int arr) {
  KEZ2BASE_COLUMN column;
  column.fid = fid;
  column.ins = ins;
  column.arr = arr;
  column.trt = 41;
  return column;
}

struct IdentifierCase {
  std::string text;
  bool names;
};

TEST(Kez2BulkTest, AValueNamesExactlyItsOwnColumn) {
  const KEZ2BASE_COLUMN column = bulkColumn(123, 2, 0);
  const std::vector<IdentifierCase> cases = {
      {"123_2_0", true},
      {"0123_02_0", true},
      {"000000000000000000000000000123_2_00", true},
      {"123_2_1", false},
      {"123_3_0", false},
      {"124_2_0", false},
      {"123_2_0.zip", false},
      {"123_2_0_", false},
      {"123_2_0 ", false},
      {" 123_2_0", false},
      {"123_2", false},
      {"123", false},
      {"-123_2_0", false},
      {"+123_2_0", false},
      {"123__2_0", false},
      {"123_2__0", false},
      {"123_-2_0", false},
      {"123-2.0", false},
      {"", false},
      {"___", false},
      {"a123_2_0", false},
      // Runs too large for an int never wrap onto the column's values.
      {"4294967419_2_0", false},       // 2^32 + 123
      {"18446744073709551739_2_0", false},  // 2^64 + 123
      {"123_4294967298_0", false},     // 2^32 + 2
      {"123_2_4294967296", false},     // 2^32
      {"123456789012345678901234567890_2_0", false},
  };
  for (const IdentifierCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KEZ2BULK::namesColumn(c.text, column), c.names);
  }
}

TEST(Kez2BulkTest, TheLargestFieldIdAndAColumnWithoutInstanceOrIndex) {
  EXPECT_TRUE(KEZ2BULK::namesColumn("2147483647_0_0", bulkColumn(2147483647, 0, 0)));
  EXPECT_FALSE(KEZ2BULK::namesColumn("2147483648_0_0", bulkColumn(2147483647, 0, 0)));
  // An instance or array index of -1 is named by no digit run.
  EXPECT_FALSE(KEZ2BULK::namesColumn("20205_1_0", bulkColumn(20205, -1, 0)));
  EXPECT_FALSE(KEZ2BULK::namesColumn("20205_0_1", bulkColumn(20205, 0, -1)));
}

}  // namespace
