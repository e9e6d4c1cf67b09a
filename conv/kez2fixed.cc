#include "kez2fixed.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "kez2output.h"
#include "kez2recordloop.h"
#include "kez2recordpass.h"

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

namespace {

// What the measuring pass finds of a field over some records.
struct Measure {
  uint64_t width;
  uint64_t decimals;
  int64_t count;
  int64_t min;
  int64_t max;
};

struct Measures : Kez2RecordPass::Gathered {
  std::vector<Measure> of_fields;
};

// The measuring pass: every field measured on every record, the converter's
// fields on its thread, a worker's copies of them on the worker's, whose
// measures go with each block to be added to the converter's. The measures
// of a field are maxima, a minimum and a count: they add up alike in any
// order.
class MeasuringPass : public Kez2RecordPass {
 public:
  explicit MeasuringPass(std::vector<Kez2Field>* fields) : fields_(fields) {}

  std::unique_ptr<Kez2RecordPass> forWorker() const override {
    std::unique_ptr<MeasuringPass> pass(new MeasuringPass(nullptr));
    pass->own_ = *fields_;
    pass->fields_ = &pass->own_;
    for (const Kez2Field& field : pass->own_) pass->unmeasured_.push_back(measureOf(field));
    return pass;
  }
  bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer*) override {
    for (Kez2Field& field : *fields_) field.addValue(record, &placed);
    return true;
  }
  Kez2OutputBuffer* output() override { return nullptr; }
  bool tookWorked(const std::string&, int64_t) override { return true; }

  std::unique_ptr<Gathered> gathered() override {
    std::unique_ptr<Measures> measures(new Measures);
    measures->of_fields.reserve(fields_->size());
    for (size_t i = 0; i < fields_->size(); ++i) {
      Kez2Field& field = (*fields_)[i];
      measures->of_fields.push_back(measureOf(field));
      setMeasure(&field, unmeasured_[i]);
    }
    return measures;
  }
  void merge(Gathered& gathered) override {
    const std::vector<Measure>& found = static_cast<Measures&>(gathered).of_fields;
    for (size_t i = 0; i < found.size() && i < fields_->size(); ++i) {
      Kez2Field& field = (*fields_)[i];
      field.width = std::max(field.width, found[i].width);
      field.decimals = std::max(field.decimals, found[i].decimals);
      field.count += found[i].count;
      field.min = std::min(field.min, found[i].min);
      field.max = std::max(field.max, found[i].max);
    }
  }

 private:
  static Measure measureOf(const Kez2Field& field) {
    return Measure{field.width, field.decimals, field.count, field.min, field.max};
  }
  static void setMeasure(Kez2Field* field, const Measure& measure) {
    field->width = measure.width;
    field->decimals = measure.decimals;
    field->count = measure.count;
    field->min = measure.min;
    field->max = measure.max;
  }

  std::vector<Kez2Field>* fields_;
  std::vector<Kez2Field> own_;          // a worker's copies
  std::vector<Measure> unmeasured_;     // a worker's: what its copies began with
};

}  // namespace

std::string KEZ2FIXED::measure(Kez2Output& formatter) {
  measured_input_ = markInput();
  // No counterStart: the dots count on from the rows read so far.
  MeasuringPass measuring(&convertible);
  measured_records_ = Kez2RecordLoop(*this).run(measuring);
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
  const int written = Kez2RecordLoop(*this).run(formatter);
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
