#include "kez2recordtext.h"

#include <algorithm>
#include <charconv>

#include "rosebase.h"
#include "rosetta.h"

Kez2RecordText::Kez2RecordText(const std::vector<KEZ2BASE_COLUMN>& columns)
    : members_(columns.size(), nullptr) {
  int largest = -1;
  for (const KEZ2BASE_COLUMN& column : columns) largest = std::max(largest, column.index);
  position_of_index_.assign(static_cast<size_t>(largest + 1), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].index >= 0) position_of_index_[columns[i].index] = static_cast<int>(i);
  }
}

// The header index named by a record member ("c17" -> 17), or -1 when the
// name is no column key.
static long indexOfName(const std::string& name, size_t limit) {
  if (name.size() < 2 || name.size() > 11 || name[0] != 'c') return -1;
  if (name[1] == '0' && name.size() > 2) return -1;  // "c01" is not the key of 1
  long index = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    char digit = name[i];
    if (digit < '0' || digit > '9') return -1;
    index = index * 10 + (digit - '0');
    if (static_cast<size_t>(index) >= limit) return -1;
  }
  return index;
}

void Kez2RecordText::load(const ROSETTA* record) {
  std::fill(members_.begin(), members_.end(), nullptr);
  if (record == nullptr) return;
  const int count = record->count();
  for (int i = 0; i < count; ++i) {
    long index = indexOfName(record->getName(i), position_of_index_.size());
    if (index < 0) continue;
    int position = position_of_index_[static_cast<size_t>(index)];
    if (position >= 0) members_[static_cast<size_t>(position)] = record->pointerRoseBase(i);
  }
}

void Kez2RecordText::appendText(const ROSE_BASE& member, std::string* out) {
  char text[64];
  std::to_chars_result written;
  switch (member.type()) {
    case 'i':
      written = std::to_chars(text, text + sizeof text, member.getInt());
      break;
    case 'l':
      written = std::to_chars(text, text + sizeof text, member.getLint());
      break;
    case 'r':
      written = std::to_chars(text, text + sizeof text, member.getReal(),
                              std::chars_format::general, 16);
      break;
    default:
      *out += member.getString();
      return;
  }
  out->append(text, written.ptr);
}
