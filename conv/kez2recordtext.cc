#include "kez2recordtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "rosebase.h"
#include "rosetta.h"
#include "rosetta_values.h"

Kez2RecordText::Kez2RecordText(const std::vector<KEZ2BASE_COLUMN>& columns)
    : members_(columns.size(), nullptr) {
  int largest = -1;
  for (const KEZ2BASE_COLUMN& column : columns) largest = std::max(largest, column.index);
  position_of_index_.assign(static_cast<size_t>(largest + 1), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].index >= 0) position_of_index_[columns[i].index] = static_cast<int>(i);
  }
}

namespace {
// How many members ahead load asks for a member's memory: far enough to
// overlap the waits, near enough that what it asked for is still there.
constexpr int kPrefetchAhead = 8;
}  // namespace

// The header index named by a record member ("c17" -> 17), or -1 when the
// name is no column key.
static long indexOfName(const std::string& name, size_t limit) {
  const size_t size = name.size();
  if (size < 2 || size > 11 || name[0] != 'c') return -1;
  if (name[1] == '0' && size > 2) return -1;  // "c01" is not the key of 1
  // Ten digits at most: the index fits, and is checked against the limit
  // once.
  uint64_t index = 0;
  for (size_t i = 1; i < size; ++i) {
    const unsigned digit = static_cast<unsigned char>(name[i]) - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    index = index * 10 + digit;
  }
  return index < limit ? static_cast<long>(index) : -1;
}

void Kez2RecordText::load(const ROSETTA* record, bool made_elsewhere) {
  std::fill(members_.begin(), members_.end(), nullptr);
  if (record == nullptr) return;
  const int count = record->count();
  for (int i = 0; i < count; ++i) {
    // A record read on another core reaches this one member by member
    // (the two cache lines a member may span): asking for members a few
    // ahead overlaps the waits. On one thread the members are still in
    // this core's cache and the asking only costs time.
    if (made_elsewhere && i + kPrefetchAhead < count) {
      const char* ahead = reinterpret_cast<const char*>(record->pointerRoseBase(i + kPrefetchAhead));
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    const ROSE_BASE* member = record->pointerRoseBase(i);
    long index = indexOfName(member->getName(), position_of_index_.size());
    if (index < 0) continue;
    int position = position_of_index_[static_cast<size_t>(index)];
    if (position < 0) continue;
    members_[static_cast<size_t>(position)] = member;
    // A text's characters lie elsewhere: asked for now, they are there
    // when the format writes the field.
    if (!made_elsewhere) continue;
    if (const std::string* text = storedString(*member)) __builtin_prefetch(text->data());
  }
}

Kez2RecordText::FieldKind Kez2RecordText::kindOf(int trt) {
  switch (trt) {
    case 11: case 21: case 22: case 31: case 41: case 51: case 61: case 101: case 901:
      return FIELD_VALUE;
    case 201:
      return FIELD_UNHANDLED;
    default:
      return FIELD_NONE;
  }
}

std::vector<std::string> Kez2RecordText::unconvertedCaveats(
    const std::vector<KEZ2BASE_COLUMN>& columns) {
  std::vector<std::string> caveats;
  for (const KEZ2BASE_COLUMN& column : columns) {
    if (kindOf(column.trt) != FIELD_NONE) continue;
    caveats.push_back("column " + column.nam + ": values of type " + std::to_string(column.trt) +
                      " are not converted");
  }
  return caveats;
}

char* Kez2RecordText::putValue(const ROSE_BASE& member, char* out) {
  char* const last = out + kLongestValue;
  std::to_chars_result written;
  // The type letter names the member's class (as in ROSE_COMMON::equalValue).
  switch (member.type()) {
    case 'i':
      written = std::to_chars(out, last, static_cast<const ROSE_INT&>(member).getValue());
      break;
    case 'l':
      written = std::to_chars(out, last, static_cast<const ROSE_LINT&>(member).getValue());
      break;
    case 'r': {
      const double value = static_cast<const ROSE_REAL&>(member).getValue();
      if (char* end = rosetta_values::putPlainReal(value, out)) return end;
      written = std::to_chars(out, last, value, std::chars_format::general, 16);
      break;
    }
    case 'd':
      return rosetta_values::putIsoDate(static_cast<const ROSE_XDATE&>(member).getValue(), out);
    default:
      return nullptr;
  }
  return written.ptr;
}

void Kez2RecordText::appendText(const ROSE_BASE& member, std::string* out) {
  char text[kLongestValue];
  if (const char* end = putValue(member, text)) {
    out->append(text, static_cast<size_t>(end - text));
  } else {
    std::string made;
    out->append(textOf(member, &made));
  }
}

const std::string* Kez2RecordText::storedString(const ROSE_BASE& member) {
  if (member.type() != 's') return nullptr;
  return &static_cast<const ROSE_STRING&>(member).getValue();
}

const std::string& Kez2RecordText::textOf(const ROSE_BASE& member, std::string* scratch) {
  if (const std::string* stored = storedString(member)) return *stored;
  *scratch = member.getString();
  return *scratch;
}
