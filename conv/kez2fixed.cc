#include "kez2fixed.h"

#include <algorithm>
#include <utility>

#include "kez2output.h"
#include "kez2recordloop.h"

KEZ2FIXED::KEZ2FIXED(uint64_t slotLimit, std::string tooWide)
    : slot_limit_(slotLimit), too_wide_(std::move(tooWide)) {
  // Members are found by column (Kez2RecordLoop): records need no sorting.
  records_by_name = false;
}

void KEZ2FIXED::checkHeaders() {
  const std::vector<KEZ2BASE_COLUMN>& described = getColumns();
  size_t selected = static_cast<size_t>(std::max(getNCols(), 0));
  if (selected != described.size()) setInvalid("incompatible column definitions");
  selected = std::min(selected, described.size());

  convertible.clear();
  for (size_t i = 0; i < selected; ++i) {
    Kez2Field field(described[i], static_cast<int>(i));
    if (field.isValidType()) {
      convertible.push_back(field);
    } else {
      setCaveat(field.varname + ": data cannot be converted");
    }
  }
}

std::string KEZ2FIXED::measure(Kez2Output& formatter) {
  // No counterStart: the dots count on from the rows read so far.
  Kez2RecordLoop(*this).run([this](const ROSETTA& record, const Kez2RecordText& placed) {
    for (Kez2Field& field : convertible) field.addValue(record, &placed);
    return true;
  });
  for (const Kez2Field& field : convertible) {
    if (field.width + 1 > slot_limit_) {
      setCaveat(field.varname + too_wide_);
    } else if (field.count <= 0) {
      setCaveat(field.varname + ": does not contain data");
    } else {
      formatter.addField(field);
    }
  }
  return rewind() ? "" : "FAILURE, unable to re-read input file";
}

void KEZ2FIXED::writeRecords(Kez2Output& formatter) {
  counterStart();
  Kez2RecordLoop(*this).run([&formatter](const ROSETTA& record, const Kez2RecordText& placed) {
    formatter.addRecord(record, &placed);
    return true;
  });
  counterFinalise();
}
