// KEZ2FIXED: the converter side that the fixed-width formats (SAS, Stata)
// share: which columns they can write, the measuring pass that sizes them,
// and the data pass that writes one fixed-width line per record.
//
// The column check keeps a Kez2Field per selected column whose value type
// the formats can write (the others get the caveat ": data cannot be
// converted"). The measuring pass reads every record once, then hands the
// formatter each field that fits the format's line limit and holds data,
// and rewinds the input for the data pass. Records are read in place by
// column (Kez2RecordLoop), so they are never sorted.
//
// The widths hold only for the data the measuring pass read: the data pass
// must meet the same records, from the same file. A pass that reads another
// number of records, or an input whose size or modification time differs
// from those the measuring pass began with, fails the data pass, and with it
// the run, which then publishes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2field.h"

class Kez2Output;

class KEZ2FIXED : public KEZ2BASE {
 public:
  // A field whose width + 1 exceeds slotLimit is dropped with the caveat
  // of its variable name followed by tooWide.
  KEZ2FIXED(uint64_t slotLimit, std::string tooWide);

  void checkHeaders() override;
  const std::vector<Kez2Field>& getConvertible() const { return convertible; }

 protected:
  // The measuring pass: every record measured on every field, the fields
  // that fit handed to the formatter, the input rewound. "" or "FAILURE,
  // unable to re-read input file".
  std::string measure(Kez2Output& formatter);
  // The data pass: the progress counter started, a line per record through
  // the formatter (which must have started), the counter closed. Throws
  // what the formatter throws, and "FAILURE, input file changed during the
  // conversion: " and what differs when the input is not the one measured.
  void writeRecords(Kez2Output& formatter);

  std::vector<Kez2Field> convertible;  // in column order

 private:
  // What can be told of the input file without reading it.
  struct InputMark {
    bool known = false;  // false: fstat failed
    int64_t size = 0;
    int64_t modified_seconds = 0;
    long modified_nanoseconds = 0;
    bool operator==(const InputMark& other) const;
  };
  InputMark markInput() const;

  uint64_t slot_limit_;
  std::string too_wide_;
  int measured_records_ = -1;  // records the measuring pass read; -1: none ran
  InputMark measured_input_;   // the input as the measuring pass began
};
