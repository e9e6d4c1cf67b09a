// KEZ2CSV: the output format "csv", one text file base + ".csv" with a
// header line of column names and one line per participant record, every
// field enclosed in double quotes and separated by commas. A double quote
// inside a text value or a column name is doubled (Kez2FieldText).
//
// It accepts every column, keeps no statistics and makes each record's line
// as soon as the record loop (Kez2RecordLoop) hands the record over, in
// place in the file's output buffer (Kez2OutputBuffer), which the file
// receives a megabyte at a time; the lines are the loop's pass (Lines), so
// that read-ahead workers make them where the input is worth it, and the
// file receives theirs in turn. The file is staged through the base's
// output set, so it appears under its name only when the run succeeds. The
// loop owns the current record; the writer looks at it while its line is
// made.
#pragma once

#include <string>

#include <memory>
#include <vector>

#include "kez2base.h"
#include "kez2output_buffer.h"
#include "kez2recordpass.h"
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

  // The records' lines: the pass of the data file, on the converter's thread
  // or a worker's.
  class Lines : public Kez2RecordPass {
   public:
    // file: the output file's buffer; null for a worker's lines.
    Lines(std::vector<FieldKind> kinds, Kez2OutputBuffer* file)
        : kinds_(std::move(kinds)), file_(file) {}
    std::unique_ptr<Kez2RecordPass> forWorker() const override;
    bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) override;
    Kez2OutputBuffer* output() override { return file_; }
    bool tookWorked(const std::string&, int64_t) override { return !file_->failed(); }

    // One field's value into out: false, and nothing written, for no member
    // or a value type this format does not handle.
    static bool putField(const ROSE_BASE* member, FieldKind kind, Kez2OutputBuffer* out,
                         std::string* scratch);
    // A text inside the field's quotes.
    static void putQuoted(const std::string& text, Kez2OutputBuffer* out);

   private:
    // The kinds side by side: the line reads 2,000 bytes per record instead
    // of a column description each.
    std::vector<FieldKind> kinds_;
    Kez2OutputBuffer* file_;
    std::string value_;  // the current field's text, where it is made
  };

  // The current record's members by column, borrowed from the record loop
  // while its line is made, and the output file's buffer, borrowed while
  // the file is written: for outputValue.
  const Kez2RecordText* row_ = nullptr;
  Kez2OutputBuffer* out_ = nullptr;
  std::string value_;  // the current field's text, where it is made
};
