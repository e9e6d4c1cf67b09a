// KEZ2BULK: the output format "bulk", a plain list base + ".bulk" of the bulk
// data files that the dataset's participants have, one line per file: the
// participant's eid, a blank and the file's identifier.
//
// A bulk field's value names its file as field id, underscore, instance,
// underscore, array index; only values that name exactly the column they
// stand in are listed. The columns are tested in convertFormat, before any
// file is created; the file is staged through the base's output set and
// appears under its name only when the run succeeds. The records come
// through the record loop (Kez2RecordLoop), which owns each while it is
// handled.
#pragma once

#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2output_buffer.h"

class KEZ2BULK : public KEZ2BASE {
 public:
  KEZ2BULK() = default;

  void checkHeaders() override;
  std::string convertFormat(std::string base) override;
  // Writes the line of the current record's value of one bulk column when
  // the value names that column; whether a line was written.
  bool outputValue(int eid, int column);

  // Whether the text is three runs of decimal digits joined by single
  // underscores whose values are, in order, the column's field id, instance
  // and array index (leading zeros allowed; a run too large for an int
  // names no column).
  static bool namesColumn(const std::string& text, const KEZ2BASE_COLUMN& column);

  static KEZ2BASE* factory();
  static int registration;

 private:
  // The result text when the columns make no list, else "" with the bulk
  // columns' positions in bulk_columns_.
  std::string testColumns();

  Kez2OutputBuffer* out_ = nullptr;  // the staged file's, during convertFormat
  const ROSETTA* record_ = nullptr;  // borrowed from the record loop while in use
  std::vector<int> bulk_columns_;  // positions of the Text columns after eid
  long long identifiers_written_ = 0;
  std::string value_;       // the current value's text
};
