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
  // what the formatter throws.
  void writeRecords(Kez2Output& formatter);

  std::vector<Kez2Field> convertible;  // in column order

 private:
  uint64_t slot_limit_;
  std::string too_wide_;
};
