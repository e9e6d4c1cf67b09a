#include "kez2txt.h"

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
  const KEZ2BASE_COLUMN& described = columns[column];
  // Presence is the member's existence alone; tags are not consulted.
  const ROSE_BASE* member = row_ == nullptr ? nullptr : row_->member(column);
  if (member == nullptr) return false;
  switch (Kez2RecordText::kindOf(described.trt)) {
    case Kez2RecordText::FIELD_VALUE:
      // A tab in a text would split the field and a line break the
      // participant's line, whatever the column's type.
      Kez2FieldText::appendMember(Kez2FieldText::kUnquoted, *member, &line_);
      return true;
    case Kez2RecordText::FIELD_UNHANDLED:
      line_ += "UNHANDLED";
      return true;
    default:
      return false;
  }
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
      Kez2RecordLoop(*this).run([this, &out](const ROSETTA&, const Kez2RecordText& placed) {
        row_ = &placed;
        line_.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i > 0) line_ += '\t';
          outputValue(static_cast<int>(i));
        }
        line_ += '\n';
        out.put(line_);
        row_ = nullptr;
        return !out.failed();
      });
    }
    counterFinalise();
  });
}
