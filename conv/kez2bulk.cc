/*
 * Writes the bulk list: convertFormat first has testColumns require eid as the first column with
 * type 901 and collect every later column of type 41, then stages base + ".bulk" through
 * kez2WriteOutputFile and runs the record loop. For each record holding an eid, every present bulk
 * column whose value namesColumn accepts becomes an "eid identifier" line via outputValue. out_
 * and record_ are set only while the loop and its callback run, so outputValue writes nothing
 * outside them. The count of lines written is printed only when the run succeeds.
 */
#include "kez2bulk.h"

#include <climits>

#include "kez2output_file.h"
#include "kez2recordloop.h"
#include "rosetta.h"

int KEZ2BULK::registration = 0;

KEZ2BASE* KEZ2BULK::factory() { return new KEZ2BULK(); }

void KEZ2BULK::checkHeaders() {}

// Reads a run of decimal digits at text[*at]; false when there is none. The
// value saturates above INT_MAX, so that no run of any length wraps into a
// value that an int can hold.
static bool readDigitRun(const std::string& text, size_t* at, long long* value) {
  const size_t start = *at;
  long long read = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    read = read * 10 + (text[*at] - '0');
    // Past INT_MAX the value is held at INT_MAX + 1, which no int column value equals and which
    // keeps the next multiplication by 10 inside long long; 2^32 + 123 thus stays unmatched
    // instead of wrapping to 123.
    if (read > INT_MAX) read = static_cast<long long>(INT_MAX) + 1;
    ++*at;
  }
  *value = read;
  return *at > start;
}

bool KEZ2BULK::namesColumn(const std::string& text, const KEZ2BASE_COLUMN& column) {
  const int expected[3] = {column.fid, column.ins, column.arr};
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '_') return false;
      ++at;
    }
    long long value = 0;
    // A negative instance or array index is never matched, since a digit run is never negative.
    if (!readDigitRun(text, &at, &value) || value != expected[part]) return false;
  }
  return at == text.size();
}

bool KEZ2BULK::outputValue(int eid, int column) {
  // Outside the record loop record_ and out_ are null, so nothing is written.
  if (record_ == nullptr || out_ == nullptr || column < 0 || column >= getNCols()) return false;
  value_ = record_->getString(columns[column].key);
  if (!namesColumn(value_, columns[column])) return false;
  out_->print("%d ", eid);
  out_->put(value_);
  out_->put('\n');
  ++identifiers_written_;
  return true;
}

std::string KEZ2BULK::testColumns() {
  if (columns[0].nam != "eid") return "FAILURE, eid is not first column";
  if (columns[0].trt != 901) return "FAILURE, eid is not a sequence type";
  bulk_columns_.clear();
  for (size_t i = 1; i < columns.size(); ++i) {
    if (columns[i].trt == 41) bulk_columns_.push_back(static_cast<int>(i));
  }
  if (bulk_columns_.empty()) return "No bulk fields present/specified";
  return "";
}

std::string KEZ2BULK::convertFormat(std::string base) {
  const std::string refused = testColumns();
  if (!refused.empty()) return refused;

  std::string result =
      kez2WriteOutputFile(*this, outputs, base + ".bulk", [this](Kez2OutputBuffer& out) {
        out_ = &out;
        const std::string& eid_key = columns[0].key;
        counterStart();
        Kez2RecordLoop(*this).run([this, &eid_key](const ROSETTA& record, const Kez2RecordText&) {
          record_ = &record;
          // A record without its eid lists nothing.
          if (record.exists(eid_key)) {
            const int eid = record.getInt(eid_key);
            for (int column : bulk_columns_) {
              if (record.exists(columns[column].key)) outputValue(eid, column);
            }
          }
          record_ = nullptr;
          // The callback's result is whether the staged buffer has not failed.
          return !out_->failed();
        });
        out_ = nullptr;
        counterFinalise();
      });
  if (result.empty()) {
    std::printf("\nExtracted %lld bulk datafile identifiers", identifiers_written_);
  }
  return result;
}
