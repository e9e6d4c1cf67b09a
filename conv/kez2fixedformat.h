// Kez2FixedFormat: a Kez2Output that writes fixed-width data lines, the
// data file of the SAS and Stata formats.
//
// Every value stands left-aligned in a slot of its column's width plus one,
// padded with blanks; an absent value is a slot of blanks, so every line has
// getRecordLength() characters before its newline. Texts are written with
// their runs of white space collapsed, dates in the form both packages read
// with their date informats (05Jan2010), date-times as that date, a blank
// and the time of day.
#pragma once

#include <cstdint>
#include <string>

#include "kez2output.h"

class Kez2FixedFormat : public Kez2Output {
 public:
  using Kez2Output::Kez2Output;

  uint64_t writeText(const std::string& s) override;
  // The day in two digits, the English month abbreviation, the year.
  uint64_t writeDate(const XDATE& date) override;

  // The sum over the fields of width + 1.
  uint64_t getRecordLength() const;
  // One slot. A value longer than the slot (written in full first) or a
  // failed stream throws "Error writing " + the record's first member + "["
  // + the field's variable name + "]".
  void writePaddedValue(const ROSETTA& record, const Kez2Field& field,
                        const Kez2RecordText* placed = nullptr);

  using Kez2Output::addRecord;
  // One line: a slot per field, a newline.
  void addRecord(const ROSETTA& record, const Kez2RecordText* placed) override;

 protected:
  // Makes the fields' variable names unique under the package's rule.
  void nameVariables(const Kez2NameRule& rule);

 private:
  [[noreturn]] void failWriting(const ROSETTA& record, const Kez2Field& field) const;
};
