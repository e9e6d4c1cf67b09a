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
void KEZ2CSV::putQuoted(const std::string& text) {
  char* out = out_->room(Kez2FieldText::escapedBound(Kez2FieldText::kQuoted, text.size()));
  out_->filledTo(Kez2FieldText::putEscaped(Kez2FieldText::kQuoted, text.data(), text.size(), out));
}

bool KEZ2CSV::outputValue(int column) {
  return outputField(static_cast<size_t>(column), Kez2RecordText::kindOf(columns[column].trt));
}

bool KEZ2CSV::outputField(size_t column, FieldKind kind) {
  // Presence is the member's existence alone; tags are not consulted.
  const ROSE_BASE* member = row_ == nullptr || out_ == nullptr ? nullptr : row_->member(column);
  if (member == nullptr) return false;
  switch (kind) {
    case Kez2RecordText::FIELD_VALUE: {
      // Numbers and dates straight into the line; every other member's
      // text, whatever the column's type, is quoted as a text.
      char* out = out_->room(Kez2RecordText::kLongestValue);
      if (char* end = Kez2RecordText::putValue(*member, out)) {
        out_->filledTo(end);
      } else {
        putQuoted(Kez2RecordText::textOf(*member, &value_));
      }
      return true;
    }
    case Kez2RecordText::FIELD_UNHANDLED:
      out_->put("UNHANDLED", 9);
      return true;
    default:
      return false;
  }
}

std::string KEZ2CSV::convertFormat(std::string base) {
  return kez2WriteOutputFile(*this, outputs, base + ".csv", [this](Kez2OutputBuffer& out) {
    out_ = &out;
    for (size_t i = 0; i < columns.size(); ++i) {
      out.put('"');
      putQuoted(columns[i].nam);
      out.put(i + 1 < columns.size() ? "\"," : "\"\n", 2);
    }

    // The kinds side by side: the loop below then reads 2,000 bytes per
    // record instead of a column description each.
    std::vector<FieldKind> kinds;
    kinds.reserve(columns.size());
    for (const auto& column : columns) kinds.push_back(Kez2RecordText::kindOf(column.trt));
    counterStart();
    Kez2RecordLoop(*this).run([this, &kinds, &out](const ROSETTA&, const Kez2RecordText& placed) {
      row_ = &placed;
      out.put('"');
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out.put("\",\"", 3);
        outputField(i, kinds[i]);
      }
      out.put("\"\n", 2);
      row_ = nullptr;
      return !out.failed();
    });
    out_ = nullptr;
    counterFinalise();
  });
}
