#include "kez2csv.h"

#include <vector>

#include "kez2fieldtext.h"
#include "kez2output_file.h"
#include "kez2recordloop.h"
#include "rosebase.h"
#include "rosetta.h"

int KEZ2CSV::registration = 0;

KEZ2BASE* KEZ2CSV::factory() { return new KEZ2CSV(); }

// Every column is accepted; one whose values this format cannot write is
// named in a caveat.
void KEZ2CSV::checkHeaders() {
  for (std::string& caveat : Kez2RecordText::unconvertedCaveats(columns)) setCaveat(caveat);
}

// A text inside the field's quotes: commas and line breaks stand as they
// are, a double quote is doubled.
void KEZ2CSV::Lines::putQuoted(const std::string& text, Kez2OutputBuffer* out) {
  char* room = out->room(Kez2FieldText::escapedBound(Kez2FieldText::kQuoted, text.size()));
  out->filledTo(Kez2FieldText::putEscaped(Kez2FieldText::kQuoted, text.data(), text.size(), room));
}

bool KEZ2CSV::outputValue(int column) {
  if (row_ == nullptr || out_ == nullptr) return false;
  return Lines::putField(row_->member(static_cast<size_t>(column)),
                         Kez2RecordText::kindOf(columns[column].trt), out_, &value_);
}

bool KEZ2CSV::Lines::putField(const ROSE_BASE* member, FieldKind kind, Kez2OutputBuffer* out,
                              std::string* scratch) {
  // Presence is the member's existence alone; tags are not consulted.
  if (member == nullptr) return false;
  switch (kind) {
    case Kez2RecordText::FIELD_VALUE: {
      // Numbers and dates straight into the line; every other member's
      // text, whatever the column's type, is quoted as a text.
      char* room = out->room(Kez2RecordText::kLongestValue);
      if (char* end = Kez2RecordText::putValue(*member, room)) {
        out->filledTo(end);
      } else {
        out->filledTo(room);
        putQuoted(Kez2RecordText::textOf(*member, scratch), out);
      }
      return true;
    }
    case Kez2RecordText::FIELD_UNHANDLED:
      out->put("UNHANDLED", 9);
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Kez2RecordPass> KEZ2CSV::Lines::forWorker() const {
  return std::unique_ptr<Kez2RecordPass>(new Lines(kinds_, nullptr));
}

bool KEZ2CSV::Lines::take(const ROSETTA&, const Kez2RecordText& placed, Kez2OutputBuffer* out) {
  out->put('"');
  for (size_t i = 0; i < kinds_.size(); ++i) {
    if (i > 0) out->put("\",\"", 3);
    putField(placed.member(i), kinds_[i], out, &value_);
  }
  out->put("\"\n", 2);
  return !out->failed();
}

std::string KEZ2CSV::convertFormat(std::string base) {
  return kez2WriteOutputFile(*this, outputs, base + ".csv", [this](Kez2OutputBuffer& out) {
    out_ = &out;
    for (size_t i = 0; i < columns.size(); ++i) {
      out.put('"');
      Lines::putQuoted(columns[i].nam, &out);
      out.put(i + 1 < columns.size() ? "\"," : "\"\n", 2);
    }

    std::vector<FieldKind> kinds;
    kinds.reserve(columns.size());
    for (const auto& column : columns) kinds.push_back(Kez2RecordText::kindOf(column.trt));
    Lines lines(std::move(kinds), &out);
    counterStart();
    Kez2RecordLoop(*this).run(lines);
    out_ = nullptr;
    counterFinalise();
  });
}
