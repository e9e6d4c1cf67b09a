#include "kez2txt.h"

#include "rosebase.h"
#include "rosetta.h"

int KEZ2TXT::registration = 0;

KEZ2BASE* KEZ2TXT::factory() { return new KEZ2TXT(); }

KEZ2TXT::~KEZ2TXT() { delete record_; }

void KEZ2TXT::checkHeaders() {}

bool KEZ2TXT::outputValue(int column) {
  const KEZ2BASE_COLUMN& described = columns[column];
  // Presence is the member's existence alone; tags are not consulted.
  const ROSE_BASE* member = row_ == nullptr ? nullptr : row_->member(column);
  if (member == nullptr) return false;
  switch (Kez2RecordText::kindOf(described.trt)) {
    case Kez2RecordText::FIELD_VALUE:
      Kez2RecordText::appendText(*member, &line_);
      return true;
    case Kez2RecordText::FIELD_TEXT:
      value_ = member->getString();
      // A tab would split the field and a line break the participant's line.
      for (char& c : value_) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      }
      line_ += value_;
      return true;
    case Kez2RecordText::FIELD_UNHANDLED:
      line_ += "UNHANDLED";
      return true;
    default:
      return false;
  }
}

std::string KEZ2TXT::convertFormat(std::string base) {
  std::string path = base + ".txt";
  messageCallback("Output data file: \"" + path + "\"");
  StagedFile* file = outputs.create(path);
  if (file == nullptr) return "FAILURE, unable to open output file " + path;
  output_ = file->stream();

  line_.clear();
  for (size_t i = 0; i < columns.size(); ++i) {
    line_ += columns[i].nam;
    line_ += i + 1 < columns.size() ? '\t' : '\n';
  }
  std::fwrite(line_.data(), 1, line_.size(), output_);

  row_ = std::make_unique<Kez2RecordText>(columns);
  counterStart();
  while (!std::ferror(output_) && (record_ = getInputData()) != nullptr) {
    row_->load(record_);
    line_.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line_ += '\t';
      outputValue(static_cast<int>(i));
    }
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), output_);
    row_->load(nullptr);
    delete record_;
    record_ = nullptr;
    counterIncrement();
  }

  output_ = nullptr;
  bool written = file->close();
  counterFinalise();
  return written ? "" : "FAILURE, unable to write output file " + path;
}
