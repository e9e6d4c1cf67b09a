/*
 * Tests Kez2Field against small records. column() builds a selected column keyed c1, and
 * measured() parses one record per member text and feeds each record through addValue. The cases
 * cover each type's minimum width and name prefix, the byte-replacing name rule, integer ranges
 * and print widths, the decimals of reals, the byte length of texts, absent, invalid and null
 * members, and reading by placed position.
 */
#include "kez2field.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2base_testing.h"
#include "kez2recordtext.h"
#include "rosebase.h"
#include "rosetta.h"

namespace {

// The default name gives the variable names n_31_0_0 and s_31_0_0. Key c1 matches the member that
// measured()'s records hold.
KEZ2BASE_COLUMN column(int trt, int bty = 0, std::string nam = "31-0.0",
                       std::string description = "Age") {
  KEZ2BASE_COLUMN described;
  described.index = 1;
  described.key = "c1";
  described.trt = trt;
  described.bty = bty;
  described.nam = nam;
  described.description = description;
  return described;
}

// The field after measuring one record per value, each holding the column's
// member as the tree text form gives it ("i#c1=5").
Kez2Field measured(const KEZ2BASE_COLUMN& described, const std::vector<std::string>& members) {
  Kez2Field field(described);
  for (const std::string& member : members) {
    // Each member text is wrapped into a record in the tree text form.
    ROSETTA record("[1&" + member + "]");
    EXPECT_TRUE(record.isValid()) << member;
    field.addValue(record);
  }
  return field;
}

TEST(Kez2FieldTest, TakesTheColumnAndStartsAtTheTypesMinimumWidth) {
  struct Case {
    int trt, bty;
    uint64_t width;
    const char* varname;
  } cases[] = {
      {11, 0, 1, "n_31_0_0"},  {21, 11, 1, "n_31_0_0"}, {22, 31, 1, "n_31_0_0"},
      {21, 41, 1, "s_31_0_0"}, {22, 41, 1, "s_31_0_0"}, {31, 0, 12, "n_31_0_0"},
      {41, 0, 1, "s_31_0_0"},  {51, 0, 9, "s_31_0_0"},  {61, 0, 18, "s_31_0_0"},
      {901, 0, 1, "n_31_0_0"}, {101, 0, 1, "s_31_0_0"}, {201, 0, 1, "s_31_0_0"},
  };
  for (const Case& c : cases) {
    // The trace joins trt and bty into one number, for example 2141 for type 21 with codes 41.
    SCOPED_TRACE(c.trt * 100 + c.bty);
    KEZ2BASE_COLUMN described = column(c.trt, c.bty);
    described.eid = 90;
    Kez2Field field(described, 4);
    EXPECT_EQ(field.key, "c1");
    EXPECT_EQ(field.nam, "31-0.0");
    EXPECT_EQ(field.type, c.trt);
    EXPECT_EQ(field.bty, c.bty);
    EXPECT_EQ(field.eid, 90);
    EXPECT_EQ(field.position, 4);
    EXPECT_EQ(field.width, c.width);
    EXPECT_EQ(field.count, 0);
    EXPECT_EQ(field.varname, c.varname);
    // The prefix letter must agree with isNumeric. Among these types, isValidType is false only
    // for 101 and 201.
    EXPECT_EQ(field.isNumeric(), c.varname[0] == 'n');
    EXPECT_EQ(field.isValidType(), c.trt != 101 && c.trt != 201);
  }
  // The full constructor keeps a width above the minimum.
  Kez2Field given("c2", "53-0.0", "Date", 51, 0, 0, 7, 20);
  EXPECT_EQ(given.width, 20u);
  EXPECT_EQ(given.count, 7);
  EXPECT_EQ(Kez2Field("c2", "53-0.0", "Date", 51, 0, 0, 0, 3).width, 9u);
}

TEST(Kez2FieldTest, NamesKeepOnlyAsciiLettersAndDigits) {
  struct Case {
    const char* nam;
    const char* name;
  } cases[] = {
      {"20002-1.3", "s_20002_1_3"},
      {"group", "s_group"},
      {"a b-c", "s_a_b_c"},
      {"caf\xc3\xa9", "s_caf__"},
      {"\xff\x80z", "s___z"},
      {"it's */", "s_it_s___"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nam);
    Kez2Field field(column(41, 0, c.nam));
    EXPECT_EQ(field.varname, c.name);
    // The names all start with "s_", so "ts" as the prefix yields "t" followed by the same name.
    EXPECT_EQ(field.makeName("ts"), "t" + std::string(c.name));
  }
  EXPECT_EQ(Kez2Field(column(11, 0, "group")).varname, "n_group");
}

TEST(Kez2FieldTest, IntegersWidenToTheirRange) {
  // 5 sets max at width 1, 123 widens to 3, and -7 sets min with a print width of 2, so the width
  // stays 3.
  Kez2Field field = measured(column(11), {"i#c1=5", "i#c1=123", "i#c1=-7"});
  EXPECT_EQ(field.max, 123);
  EXPECT_EQ(field.min, -7);
  EXPECT_EQ(field.width, 3u);
  EXPECT_EQ(field.count, 3);

  field = measured(column(901), {"i#c1=-1234"});
  EXPECT_EQ(field.min, -1234);
  EXPECT_EQ(field.width, 5u);
  field = measured(column(11), {"i#c1=0", "i#c1=0"});
  EXPECT_EQ(field.width, 1u);
  EXPECT_EQ(field.count, 2);
  // Categorical codes that are integers count as integers.
  field = measured(column(21, 11), {"i#c1=-3", "i#c1=1044"});
  EXPECT_EQ(field.width, 4u);

  // The width only grows when the range does: -9 after 5 widens to 2,
  // -3 then changes nothing.
  field = measured(column(11), {"i#c1=5", "i#c1=-9", "i#c1=-3"});
  EXPECT_EQ(field.width, 2u);
}

TEST(Kez2FieldTest, PrintWidths) {
  struct Case {
    int64_t value;
    uint64_t width;
  } cases[] = {{0, 1}, {9, 1}, {10, 2}, {-1, 2}, {-10, 3}, {2147483647, 10},
               {-2147483647 - 1, 11}, {INT64_MIN, 20}, {INT64_MAX, 19}};
  for (const Case& c : cases) EXPECT_EQ(Kez2Field::getPrintWidth(c.value), c.width) << c.value;
}

TEST(Kez2FieldTest, RealsCountWidthAndDecimals) {
  Kez2Field field = measured(column(31), {"r#c1=3.25", "r#c1=10.5"});
  // The real type's minimum of 12 outlasts short values; "123456789.123456" is 16 characters with
  // 6 decimals.
  EXPECT_EQ(field.width, 12u);
  EXPECT_EQ(field.decimals, 2u);
  field = measured(column(31), {"r#c1=123456789.123456"});
  EXPECT_EQ(field.width, 16u);
  EXPECT_EQ(field.decimals, 6u);
  // Categorical codes that are reals, and an integer member of a real column.
  field = measured(column(22, 31), {"r#c1=0.125", "i#c1=12345678"});
  EXPECT_EQ(field.width, 8u);
  EXPECT_EQ(field.decimals, 3u);
}

TEST(Kez2FieldTest, TextsCountTheirBytes) {
  Kez2Field field = measured(column(21, 41), {"s#c1=A", "s#c1=BBB"});
  EXPECT_EQ(field.width, 3u);
  EXPECT_FALSE(field.isNumeric());
  EXPECT_EQ(field.varname, "s_31_0_0");
  // The escaped member gives a value of 5 bytes, as the width shows; the empty text is still a
  // value and is counted.
  field = measured(column(41), {"s#c1=caf%C3%A9", "s#c1="});
  EXPECT_EQ(field.width, 5u);
  EXPECT_EQ(field.count, 2);
}

TEST(Kez2FieldTest, DatesAndTimesKeepTheirWidthAndCount) {
  Kez2Field date = measured(column(51), {"d#c1=2010-01-05", "d#c1=1999-12-31"});
  // Dates keep the minimum width of 9 although "2010-01-05" has 10 characters; addMember never
  // widens them.
  EXPECT_EQ(date.width, 9u);
  EXPECT_EQ(date.count, 2);
  Kez2Field time = measured(column(61), {"t#c1=2010-01-05T09:05:30"});
  EXPECT_EQ(time.width, 18u);
  EXPECT_EQ(time.count, 1);
}

TEST(Kez2FieldTest, AbsentInvalidAndNullValuesAreNone) {
  Kez2Field field(column(11));
  // The record has no c1, so addValue changes nothing.
  ROSETTA record("[2&i#c0=5&i#c2=99999]");
  EXPECT_EQ(field.findValue(record), nullptr);
  field.addValue(record);

  record.setInt("c1", 12345);
  // The tag makes a present member null, so neither the count nor the width changes.
  ASSERT_TRUE(record.attachTag("c1", "XSQL_NULL"));
  EXPECT_EQ(field.findValue(record), nullptr);
  field.addValue(record);
  EXPECT_EQ(field.count, 0);
  EXPECT_EQ(field.width, 1u);

  ASSERT_TRUE(record.removeTag("c1", "XSQL_NULL"));
  ASSERT_NE(field.findValue(record), nullptr);
  EXPECT_EQ(field.findValue(record)->getInt(), 12345);

  // A member whose value was refused stays in its tree, invalid (the
  // converter's handlers report the error instead of throwing).
  kez2test::TestConverter converter;
  // Whatever the parse prints for the refused value is captured and dropped.
  testing::internal::CaptureStdout();
  ROSETTA refused("[1&i#c1=12x]");
  testing::internal::GetCapturedStdout();
  ASSERT_NE(refused.pointerRoseBase("c1"), nullptr);
  EXPECT_FALSE(refused.pointerRoseBase("c1")->isValid());
  EXPECT_EQ(field.findValue(refused), nullptr);
}

// With the record's members placed by column, a field with a position reads
// its member there; one without looks it up by key.
TEST(Kez2FieldTest, ReadsAPlacedRecordByPosition) {
  KEZ2BASE_COLUMN first = column(11);
  first.index = 0;
  first.key = "c0";
  std::vector<KEZ2BASE_COLUMN> columns = {first, column(11)};
  // The placed members follow the columns c0 and c1; load places this record's members by column.
  Kez2RecordText placed(columns);
  ROSETTA record("[2&i#c0=5&i#c1=77]");
  placed.load(&record);

  // Position 1 reads the second placed member, 77, whose print width of 2 becomes the field's
  // width.
  Kez2Field byPosition(columns[1], 1);
  ASSERT_NE(byPosition.findValue(record, &placed), nullptr);
  EXPECT_EQ(byPosition.findValue(record, &placed)->getInt(), 77);
  byPosition.addValue(record, &placed);
  EXPECT_EQ(byPosition.width, 2u);

  Kez2Field byKey(columns[1]);
  // Without a position, the placed record is ignored and the record's own member is returned.
  EXPECT_EQ(byKey.findValue(record, &placed), record.pointerRoseBase("c1"));
}

TEST(Kez2FieldTest, Descriptions) {
  struct Case {
    const char* description;
    bool has;
  } cases[] = {{"Missing-description", false}, {"A", false}, {"", false}, {"Age", true},
               {"Ab", true}};
  for (const Case& c : cases) {
    Kez2Field field(column(11, 0, "x", c.description));
    EXPECT_EQ(field.hasDescription(), c.has) << c.description;
    EXPECT_EQ(field.getDescription(), c.has ? std::string(c.description) : " ");
  }
}

}  // namespace
