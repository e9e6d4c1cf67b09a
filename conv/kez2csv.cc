#include "kez2csv.h"

#include <cstring>

#include "rosebase.h"
#include "rosetta.h"

int KEZ2CSV::registration = 0;

KEZ2BASE* KEZ2CSV::factory() { return new KEZ2CSV(); }

KEZ2CSV::~KEZ2CSV() { delete record_; }

void KEZ2CSV::checkHeaders() {}

// Only the double quote is escaped, by doubling it; commas and line breaks
// stand as they are inside the field's quotes. The runs between quotes are
// appended whole.
static void appendQuoted(const std::string& text, std::string* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (const void* found = std::memchr(p, '"', static_cast<size_t>(end - p))) {
    const char* quote = static_cast<const char*>(found);
    out->append(p, static_cast<size_t>(quote + 1 - p));
    out->push_back('"');
    p = quote + 1;
  }
  out->append(p, static_cast<size_t>(end - p));
}

bool KEZ2CSV::outputValue(int column) {
  const KEZ2BASE_COLUMN& described = columns[column];
  // Presence is the member's existence alone; tags are not consulted.
  const ROSE_BASE* member = row_ == nullptr ? nullptr : row_->member(column);
  if (member == nullptr) return false;
  switch (described.trt) {
    case 11: case 21: case 22: case 31: case 51: case 61: case 901:
      Kez2RecordText::appendText(*member, &line_);
      return true;
    case 41: case 101: {
      const std::string* stored = Kez2RecordText::storedString(*member);
      if (stored == nullptr) {
        value_ = member->getString();
        stored = &value_;
      }
      appendQuoted(*stored, &line_);
      return true;
    }
    case 201:
      line_ += "UNHANDLED";
      return true;
    default:
      return false;
  }
}

std::string KEZ2CSV::convertFormat(std::string base) {
  std::string path = base + ".csv";
  messageCallback("Output data file: \"" + path + "\"");
  StagedFile* file = outputs.create(path);
  if (file == nullptr) return "FAILURE, unable to open output file " + path;
  output_ = file->stream();

  line_.clear();
  for (size_t i = 0; i < columns.size(); ++i) {
    line_ += '"';
    line_ += columns[i].nam;
    line_ += '"';
    line_ += i + 1 < columns.size() ? ',' : '\n';
  }

  // The lines are written a batch of about a megabyte at a time: a line
  // longer than the stream's buffer would cost system calls of its own.
  constexpr size_t kBatchBytes = size_t(1) << 20;
  row_ = std::make_unique<Kez2RecordText>(columns);
  counterStart();
  while (!std::ferror(output_) && (record_ = getInputData()) != nullptr) {
    row_->load(record_);
    line_.push_back('"');
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        // Three bytes: pushed one by one, they cost less than an append.
        line_.push_back('"');
        line_.push_back(',');
        line_.push_back('"');
      }
      outputValue(static_cast<int>(i));
    }
    line_ += "\"\n";
    if (line_.size() >= kBatchBytes) {
      std::fwrite(line_.data(), 1, line_.size(), output_);
      line_.clear();
    }
    row_->load(nullptr);
    delete record_;
    record_ = nullptr;
    counterIncrement();
  }
  std::fwrite(line_.data(), 1, line_.size(), output_);
  line_.clear();

  output_ = nullptr;
  bool written = file->close();
  counterFinalise();
  return written ? "" : "FAILURE, unable to write output file " + path;
}
