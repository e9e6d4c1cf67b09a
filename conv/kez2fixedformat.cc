/*
 * Writes each record as one line of slots, each slot its field's width plus one and padded with
 * blanks. A value longer than its slot, or a failed stream, throws with the record's first member
 * and the field's variable name. Worker line writers copy the lines of this formatter. When a
 * worker's line fails to write, tookWorked works out which slot the failing byte fell in.
 */
#include "kez2fixedformat.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "rosetta.h"
#include "xdate.h"

uint64_t Kez2FixedFormat::writeText(const std::string& s) { return writeString(s, nullptr, nullptr); }

uint64_t Kez2FixedFormat::writeDate(const XDATE& date) {
  // For example, day 5, Jan, 2010 gives "05Jan2010", 9 bytes. A failed snprintf writes nothing and
  // counts 0.
  char text[64];
  int length = std::snprintf(text, sizeof text, "%02d%s%d", date.getDay(),
                             date.getMonthAbbrev().c_str(), date.getYear());
  if (length <= 0) return 0;
  put(text, static_cast<size_t>(length));
  return static_cast<uint64_t>(length);
}

void Kez2FixedFormat::nameVariables(const Kez2NameRule& rule) {
  std::vector<size_t> indexes;
  std::vector<std::string> wanted;
  for (size_t i = 0; i < fields.size(); ++i) {
    indexes.push_back(i);
    wanted.push_back(fields[i].varname);
  }
  const std::vector<std::string> given = uniqueNames(indexes, wanted, rule);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].varname = given[i];
}

uint64_t Kez2FixedFormat::getRecordLength() const {
  uint64_t length = 0;
  for (const Kez2Field& field : fields) length += field.width + 1;
  return length;
}

std::string Kez2FixedFormat::note(const ROSETTA& record) const {
  // An empty record has no first member to name (and asking for one would be
  // reported as a tree error).
  return record.count() > 0 ? record.getString(0) : "";
}

void Kez2FixedFormat::failWriting(const ROSETTA& record, const Kez2Field& field) const {
  failWriting(note(record), field);
}

void Kez2FixedFormat::failWriting(const std::string& first, const Kez2Field& field) {
  throw std::runtime_error("Error writing " + first + "[" + field.varname + "]");
}

std::unique_ptr<Kez2RecordPass> Kez2FixedFormat::forWorker() const {
  std::unique_ptr<Kez2FixedFormat> writer(new Kez2FixedFormat(base, outputSet()));
  writer->copyLinesOf(*this);
  return writer;
}

bool Kez2FixedFormat::tookWorked(const std::string& note, int64_t start) {
  checkFileReady();
  // Nothing is thrown while the stream holds, or when there is no field to name.
  if (!streamFailed() || fields.empty()) return true;
  // Slot by slot, as addRecord writes and checks them: the line's values all
  // fit their slots (one that did not would have been written here).
  const int64_t failedAt = output() != nullptr ? output()->failedAt() : -1;
  // With widths 3 and 5 and a line starting at 100, the slots end at 104 and 110. A failure at 106
  // names the second field. A failure at 110 (the newline) reaches the final call and names the
  // last field.
  int64_t slotEnd = start;
  for (const Kez2Field& field : fields) {
    slotEnd += static_cast<int64_t>(field.width + 1);
    if (failedAt < slotEnd) failWriting(note, field);
  }
  failWriting(note, fields.back());
}

void Kez2FixedFormat::writePaddedValue(const ROSETTA& record, const Kez2Field& field,
                                       const Kez2RecordText* placed) {
  static const std::string kBlanks(64, ' ');
  const uint64_t slot = field.width + 1;
  const uint64_t written = writeValue(field.findValue(record, placed));
  // Blanks go out in pieces of at most 64. For example, a 2-byte value in a 150-byte slot gets 64,
  // 64 and 20.
  for (uint64_t padding = written < slot ? slot - written : 0; padding > 0;) {
    uint64_t part = padding < kBlanks.size() ? padding : kBlanks.size();
    put(kBlanks.data(), static_cast<size_t>(part));
    padding -= part;
  }
  // The check comes after padding, so an overlong value has already been written in full before
  // the throw.
  if (written > slot || streamFailed()) failWriting(record, field);
}

void Kez2FixedFormat::addRecord(const ROSETTA& record, const Kez2RecordText* placed) {
  checkFileReady();
  for (const Kez2Field& field : fields) writePaddedValue(record, field, placed);
  put('\n');
  // A failure met only at the newline is charged to the last field.
  if (streamFailed() && !fields.empty()) failWriting(record, fields.back());
}
