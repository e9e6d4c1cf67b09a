#include "kez2fixed.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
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

bool KEZ2FIXED::InputMark::operator==(const InputMark& other) const {
  return known == other.known && size == other.size &&
         modified_seconds == other.modified_seconds &&
         modified_nanoseconds == other.modified_nanoseconds;
}

KEZ2FIXED::InputMark KEZ2FIXED::markInput() const {
  InputMark mark;
  struct stat status;
  if (input_file == nullptr || fstat(fileno(input_file), &status) != 0) return mark;
  mark.known = true;
  mark.size = static_cast<int64_t>(status.st_size);
  mark.modified_seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  mark.modified_nanoseconds = status.st_mtim.tv_nsec;
  return mark;
}

std::string KEZ2FIXED::measure(Kez2Output& formatter) {
  measured_input_ = markInput();
  // No counterStart: the dots count on from the rows read so far.
  measured_records_ =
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
  const int written =
      Kez2RecordLoop(*this).run([&formatter](const ROSETTA& record, const Kez2RecordText& placed) {
        formatter.addRecord(record, &placed);
        return true;
      });
  if (measured_records_ >= 0) {
    // A file cut short, grown or rewritten between the passes would be
    // published as the whole dataset, or in slots sized for other values.
    static const std::string kChanged = "FAILURE, input file changed during the conversion: ";
    if (written != measured_records_) {
      throw std::runtime_error(kChanged + std::to_string(measured_records_) +
                               " records measured, " + std::to_string(written) + " written");
    }
    if (!(markInput() == measured_input_)) {
      throw std::runtime_error(kChanged + "its size or modification time differs");
    }
  }
  counterFinalise();
}
