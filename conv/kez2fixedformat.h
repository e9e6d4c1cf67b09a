// Kez2FixedFormat: a Kez2Output that writes fixed-width data lines, the
// data file of the SAS and Stata formats.
//
// Every value stands left-aligned in a slot of its column's width plus one,
// padded with blanks; an absent value is a slot of blanks, so every line has
// getRecordLength() characters before its newline. Texts are written with
// their runs of white space collapsed, dates in the form both packages read
// with their date informats (05Jan2010), date-times as that date, a blank
// and the time of day.
//
// The line is this class's alone (its write operations are final): the SAS
// and Stata formatters add their scripts only, so that a line writer of
// this class (forWorker) makes their lines on a worker's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kez2output.h"

class Kez2FixedFormat : public Kez2Output {
 public:
  using Kez2Output::Kez2Output;

  uint64_t writeText(const std::string& s) final;
  // The day in two digits, the English month abbreviation, the year.
  uint64_t writeDate(const XDATE& date) final;
  uint64_t writeDateTime(const XTIME& t) final { return Kez2Output::writeDateTime(t); }
  uint64_t writeTime(const XCLOCK& time) final { return Kez2Output::writeTime(time); }
  uint64_t writeNumber(const std::string& s) final { return Kez2Output::writeNumber(s); }

  // The sum over the fields of width + 1.
  uint64_t getRecordLength() const;
  // One slot. A value longer than the slot (written in full first) or a
  // failed stream throws "Error writing " + the record's first member + "["
  // + the field's variable name + "]".
  void writePaddedValue(const ROSETTA& record, const Kez2Field& field,
                        const Kez2RecordText* placed = nullptr);

  using Kez2Output::addRecord;
  // One line: a slot per field, a newline.
  void addRecord(const ROSETTA& record, const Kez2RecordText* placed) final;

  // A line writer for a worker: a Kez2FixedFormat of the same fields.
  std::unique_ptr<Kez2RecordPass> forWorker() const override;
  // The record's first member as the failure text names it.
  std::string note(const ROSETTA& record) const override;
  // Where the line made elsewhere met a failed write: the failure that
  // addRecord would have thrown at the field whose slot holds the byte that
  // set the write off.
  bool tookWorked(const std::string& note, int64_t start) override;

 protected:
  // Makes the fields' variable names unique under the package's rule.
  void nameVariables(const Kez2NameRule& rule);

 private:
  [[noreturn]] void failWriting(const ROSETTA& record, const Kez2Field& field) const;
  [[noreturn]] static void failWriting(const std::string& first, const Kez2Field& field);
};
