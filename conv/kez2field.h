// Kez2Field: one output column of the SAS, Stata and R formats.
//
// It says where the column's value stands in a participant record (the
// member named `key`, or the column's place among the converter's selected
// columns when the record loop has placed the members), the variable name
// under which the scripts refer to it, its description and value type, and
// statistics gathered over the records: the widest value, the most decimals,
// the integer range and the number of records holding a value. The
// fixed-width formats take their column widths from them.
//
// A plain value, copied freely: the formats keep vectors of it.
#pragma once

#include <cstdint>
#include <string>

#include "kez2column.h"

class Kez2RecordText;
class ROSE_BASE;
class ROSETTA;

class Kez2Field {
 public:
  // From a selected column; `position` is its place among the converter's
  // selected columns (-1: unknown, values are then looked up by key).
  explicit Kez2Field(const KEZ2BASE_COLUMN& column, int position = -1);
  Kez2Field(std::string key, std::string nam, std::string description, int type, int bty,
            int eid, int64_t count, uint64_t width);

  // The variable name, the type's minimum width; decimals and range cleared.
  void initialise();
  // prefix, "_", then the column name with every byte that is not an ASCII
  // letter or digit replaced by "_".
  std::string makeName(const std::string& prefix) const;

  // The record's member for this column, or null when it is absent, invalid
  // or tagged null. With `placed` (the record's members placed by the
  // converter's selected columns) a field that knows its position reads it
  // there instead of searching the record.
  const ROSE_BASE* findValue(const ROSETTA& record,
                             const Kez2RecordText* placed = nullptr) const;
  // Updates the statistics from one record; a record without a value for
  // the column changes nothing.
  void addValue(const ROSETTA& record, const Kez2RecordText* placed = nullptr);

  bool isNumeric() const;
  // The value types the SAS and Stata formats can write.
  bool isValidType() const;
  bool hasDescription() const;
  // The description, or a single blank when there is none worth showing.
  std::string getDescription() const;

  // The steps of addValue.
  void checkDecimals(const std::string& value);
  void checkWidth(uint64_t n);
  void extendRange(int v);
  // Decimal digits of |v|, one more when v is negative.
  static uint64_t getPrintWidth(int64_t v);

  std::string key;          // the record member holding the value: "c" + header index
  std::string nam;          // the column name, such as 31-0.0 or eid
  // The name a script refers to the column by: "n_" or "s_" and the column
  // name made a script name; a formatter makes it unique (a suffix) or its
  // package's own (R's "f." names) when it starts.
  std::string varname;
  std::string description;
  int type = 0;             // value type (trt)
  int bty = 0;              // the kind of a categorical column's codes: 11, 31, 41
  int eid = 0;              // coding id; 0 for none
  uint64_t width = 0;       // widest value seen, never below the type's minimum
  uint64_t decimals = 0;    // most characters seen after a decimal point
  int64_t count = 0;        // records that held a value
  int64_t min = 0;          // integer range seen; both ends start at 0
  int64_t max = 0;
  int position = -1;        // place among the converter's selected columns

 private:
  void addMember(const ROSE_BASE& member);
};
