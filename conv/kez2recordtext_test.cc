#include "kez2recordtext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rosebase.h"
#include "rosetta.h"

namespace {

std::vector<KEZ2BASE_COLUMN> columnsAt(const std::vector<int>& indexes) {
  std::vector<KEZ2BASE_COLUMN> columns;
  for (int index : indexes) {
    KEZ2BASE_COLUMN column;
    column.index = index;
    column.key = "c" + std::to_string(index);
    columns.push_back(column);
  }
  return columns;
}

std::string textOf(const ROSE_BASE* member) {
  std::string text = "<";
  Kez2RecordText::appendText(*member, &text);
  return text;
}

// Whatever the record holds, each column gets the member a lookup by its key
// finds, and nothing else.
TEST(Kez2RecordTextTest, FindsWhatALookupByKeyFinds) {
  std::vector<KEZ2BASE_COLUMN> columns = columnsAt({0, 3, 10, 11, 100, 7});
  Kez2RecordText row(columns);
  ROSETTA record;
  record.setInt("c3", 33);
  record.setInt("c03", -1);     // not the key of column 3
  record.setInt("c100", 100);
  record.setString("c7", "seven");
  record.setInt("c1000", -1);   // beyond every column
  record.setInt("c99999999999", -1);
  record.setInt("x10", -1);
  record.setInt("C10", -1);
  record.setInt("c", -1);
  record.setInt("c10a", -1);
  record.setInt("c5", -1);      // a column that is not selected
  row.load(&record);
  for (size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].key);
    EXPECT_EQ(row.member(i), record.pointerRoseBase(columns[i].key));
  }
  EXPECT_EQ(textOf(row.member(1)), "<33");
  EXPECT_EQ(textOf(row.member(5)), "<seven");

  record.sort();
  row.load(&record);
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(row.member(i), record.pointerRoseBase(columns[i].key)) << columns[i].key;
  }
  row.load(nullptr);
  for (size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(row.member(i), nullptr);
}

TEST(Kez2RecordTextTest, ColumnZeroAndAnEmptyRecord) {
  Kez2RecordText row(columnsAt({0}));
  ROSETTA empty;
  row.load(&empty);
  EXPECT_EQ(row.member(0), nullptr);
  ROSETTA record;
  record.setLint("c0", -9007199254740993LL);
  row.load(&record);
  EXPECT_EQ(textOf(row.member(0)), "<-9007199254740993");
}

// The text of every member type is the tree's own, the numbers formatted as
// printf formats them.
TEST(Kez2RecordTextTest, TextIsTheMembersOwn) {
  ROSETTA record;
  record.setInt("i", -2147483647 - 1);
  record.setBool("b", true);
  record.setString("s", "a \"b\"\n");
  record.setDate("d", XDATE("2010-01-05"));
  record.setFlag("f");
  for (int i = 0; i < record.count(); ++i) {
    const ROSE_BASE* member = record.pointerRoseBase(i);
    EXPECT_EQ(textOf(member), "<" + member->getString()) << record.getName(i);
  }
  EXPECT_EQ(textOf(record.pointerRoseBase("i")), "<-2147483648");
}

std::string printfReal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.16lg", value);
  return text;
}

TEST(Kez2RecordTextTest, RealsAsPrintfWritesThem) {
  std::vector<double> values = {0.0, -0.0, 5.0, 0.1, 0.30000000000000004, 1e20, 1e16, 1e15,
                                123456789012345678.0, 1e-5, 1.5e-300, 5e-324, -172.5,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(20240305);
  std::uniform_int_distribution<unsigned long long> bits;
  for (int i = 0; i < 20000; ++i) {
    unsigned long long pattern = bits(random);
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    values.push_back(value);
    values.push_back(std::round(std::ldexp(static_cast<double>(pattern % 100000000), -16)));
    values.push_back(static_cast<double>(pattern % 10000000) / 1000.0);
    // Short decimals of every size the plain notation covers, and their
    // neighbours; halves of large integers, where the 17th digit is a tie.
    const double decimal = static_cast<double>(pattern % 100000000) /
                           std::pow(10.0, static_cast<double>(pattern % 21)) * 1e8 /
                           std::pow(10.0, static_cast<double>((pattern >> 8) % 16));
    values.push_back(decimal);
    values.push_back(-std::nextafter(decimal, 0.0));
    values.push_back(std::nextafter(decimal, 1e300));
    values.push_back(1e15 + static_cast<double>(pattern % 3500000000000000ULL) + 0.5);
  }
  // Around the powers of ten, where the number of digits before the point
  // changes, and where a value rounds up to the next power.
  for (int exponent = -6; exponent <= 17; ++exponent) {
    double power = std::pow(10.0, exponent);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, 1e300));
    values.push_back(power * 0.99999999999999995);
  }
  ROSETTA record;
  for (double value : values) {
    record.setReal("r", value);
    ASSERT_EQ(textOf(record.pointerRoseBase("r")), "<" + printfReal(value)) << printfReal(value);
  }
}

}  // namespace
