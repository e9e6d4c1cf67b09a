// KEZ2CSV: the output format "csv", one text file base + ".csv" with a
// header line of column names and one line per participant record, every
// field enclosed in double quotes and separated by commas. A double quote
// inside a text value or a column name is doubled (Kez2FieldText).
//
// It accepts every column, keeps no statistics and makes each record's line
// as soon as the record loop (Kez2RecordLoop) hands the record over; the
// lines go to the file a megabyte at a time. The file is staged through the
// base's output set, so it appears under its name only when the run
// succeeds. The loop owns the current record; the writer looks at it while
// its line is made.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2recordtext.h"

class KEZ2CSV : public KEZ2BASE {
 public:
  // Members are placed by column index (row_): records need no sorting.
  KEZ2CSV() { records_by_name = false; }

  void checkHeaders() override;
  std::string convertFormat(std::string base) override;
  // Writes the value of one column of the current record into the line
  // being built: false, and nothing written, when the record has no member
  // for the column or the column's value type is not one this format
  // handles.
  bool outputValue(int column);

  static KEZ2BASE* factory();
  static int registration;

 private:
  using FieldKind = Kez2RecordText::FieldKind;
  // outputValue for a column whose kind is known.
  bool outputField(size_t column, FieldKind kind);

  // The current record's members by column, borrowed from the record loop
  // while its line is made.
  const Kez2RecordText* row_ = nullptr;
  // The lines built and not yet written are lines_[0, used_): fields are
  // written in place through room(), which the numbers, most fields, fill
  // without a std::string in between.
  char* room(size_t bytes) {
    if (lines_.size() - used_ < bytes) lines_.resize(2 * lines_.size() + bytes);
    return lines_.data() + used_;
  }
  void put(const char* bytes, size_t count) {
    std::memcpy(room(count), bytes, count);
    used_ += count;
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void putQuoted(const std::string& text);
  void writeLines(FILE* output);

  std::vector<char> lines_;
  size_t used_ = 0;
  std::string value_;        // the current field's text, where it is made
};
