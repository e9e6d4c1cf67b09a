// KEZ2TXT: the output format "txt", one text file base + ".txt" with a
// header line of column names and one line per participant record, fields
// separated by tabs and not quoted. A tab or line break inside a text value
// or a column name is written as a blank (Kez2FieldText), so that each
// participant stays one line of exactly one field per column.
//
// It accepts every column, keeps no statistics and writes each record as
// soon as the record loop (Kez2RecordLoop) hands it over, through the
// file's output buffer (Kez2OutputBuffer), which the file receives a
// megabyte at a time; the lines are the loop's pass (Lines), so that
// read-ahead workers make them where the input is worth it. The file is
// staged through the base's output set, so it appears under its name only
// when the run succeeds. The loop owns the current record; the writer looks
// at it while its line is written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2output_buffer.h"
#include "kez2recordpass.h"
#include "kez2recordtext.h"

class KEZ2TXT : public KEZ2BASE {
 public:
  // Members are placed by column index (row_): records need no sorting.
  KEZ2TXT() { records_by_name = false; }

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
  // The records' lines: the pass of the data file, on the converter's thread
  // or a worker's.
  class Lines : public Kez2RecordPass {
   public:
    // file: the output file's buffer; null for a worker's lines.
    Lines(std::vector<int> types, Kez2OutputBuffer* file)
        : types_(std::move(types)), file_(file) {}
    std::unique_ptr<Kez2RecordPass> forWorker() const override;
    bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) override;
    Kez2OutputBuffer* output() override { return file_; }
    bool tookWorked(const std::string&, int64_t) override { return !file_->failed(); }

    // One field's value appended to line: false, and nothing appended, for
    // no member or a value type this format does not handle.
    static bool appendField(const ROSE_BASE* member, int trt, std::string* line);

   private:
    std::vector<int> types_;  // the columns' value types, side by side
    Kez2OutputBuffer* file_;
    std::string line_;  // the line being built
  };

  // The current record's members by column, borrowed from the record loop
  // while its line is written: for outputValue.
  const Kez2RecordText* row_ = nullptr;
  std::string line_;         // the line being built
};
