#include "kez2txt.h"

#include <utility>

#include "kez2fieldtext.h"
#include "kez2output_file.h"
#include "kez2recordloop.h"
#include "rosebase.h"
#include "rosetta.h"

int KEZ2TXT::registration = 0;

KEZ2BASE* KEZ2TXT::factory() { return new KEZ2TXT(); }

// Every column is accepted; one whose values this format cannot write is
// named in a caveat.
void KEZ2TXT::checkHeaders() {
  for (std::string& caveat : Kez2RecordText::unconvertedCaveats(columns)) setCaveat(caveat);
}

bool KEZ2TXT::outputValue(int column) {
  if (row_ == nullptr) return false;
  return Lines::appendField(row_->member(static_cast<size_t>(column)), columns[column].trt, &line_);
}

bool KEZ2TXT::Lines::appendField(const ROSE_BASE* member, int trt, std::string* line) {
  // Presence is the member's existence alone; tags are not consulted.
  if (member == nullptr) return false;
  switch (Kez2RecordText::kindOf(trt)) {
    case Kez2RecordText::FIELD_VALUE:
      // A tab in a text would split the field and a line break the
      // participant's line, whatever the column's type.
      Kez2FieldText::appendMember(Kez2FieldText::kUnquoted, *member, line);
      return true;
    case Kez2RecordText::FIELD_UNHANDLED:
      *line += "UNHANDLED";
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Kez2RecordPass> KEZ2TXT::Lines::forWorker() const {
  return std::unique_ptr<Kez2RecordPass>(new Lines(types_, nullptr));
}

bool KEZ2TXT::Lines::take(const ROSETTA&, const Kez2RecordText& placed, Kez2OutputBuffer* out) {
  line_.clear();
  for (size_t i = 0; i < types_.size(); ++i) {
    if (i > 0) line_ += '\t';
    appendField(placed.member(i), types_[i], &line_);
  }
  line_ += '\n';
  out->put(line_);
  return !out->failed();
}

std::string KEZ2TXT::convertFormat(std::string base) {
  return kez2WriteOutputFile(*this, outputs, base + ".txt", [this](Kez2OutputBuffer& out) {
    line_.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      Kez2FieldText::appendEscaped(Kez2FieldText::kUnquoted, columns[i].nam, &line_);
      line_ += i + 1 < columns.size() ? '\t' : '\n';
    }
    out.put(line_);

    counterStart();
    if (!out.failed()) {
      std::vector<int> types;
      types.reserve(columns.size());
      for (const auto& column : columns) types.push_back(column.trt);
      Lines lines(std::move(types), &out);
      Kez2RecordLoop(*this).run(lines);
    }
    counterFinalise();
  });
}
