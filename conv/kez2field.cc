/*
 * Measures one output column over the records. The constructors copy the column's description and
 * call initialise, which names the variable and sets the type's minimum width. addValue finds the
 * record's member, by placed position or by key, and skips absent, invalid and null-tagged ones.
 * addMember then grows the width, the decimals or the integer range according to the type, and
 * counts the record.
 */
#include "kez2field.h"

#include <algorithm>
#include <utility>

#include "kez2recordtext.h"
#include "rosebase.h"
#include "rosetta.h"

// A record member carrying this tag holds a null value: no value at all.
static const std::string XSQL_null = "XSQL_NULL";

// Only this constructor keeps a position. The full constructor leaves it at -1, so its values are
// always looked up by key.
Kez2Field::Kez2Field(const KEZ2BASE_COLUMN& column, int position)
    : key(column.key),
      nam(column.nam),
      description(column.description),
      type(column.trt),
      bty(column.bty),
      eid(column.eid),
      position(position) {
  initialise();
}

// The given width and count are kept; initialise raises the width only up to the type's minimum.
Kez2Field::Kez2Field(std::string key, std::string nam, std::string description, int type,
                     int bty, int eid, int64_t count, uint64_t width)
    : key(std::move(key)),
      nam(std::move(nam)),
      description(std::move(description)),
      type(type),
      bty(bty),
      eid(eid),
      width(width),
      count(count) {
  initialise();
}

void Kez2Field::initialise() {
  // The prefix follows isNumeric, so a categorical column with bty 41 gets "s_" and other
  // categoricals get "n_".
  varname = makeName(isNumeric() ? "n" : "s");
  uint64_t minimum = 1;
  switch (type) {
    case 51: minimum = 9; break;   // 05Jan2010
    case 61: minimum = 18; break;  // 05Jan2010 09:05:30
    case 31: minimum = 12; break;
    default: break;
  }
  // A larger width is kept: the full constructor's 20 stays 20 for a date, while 3 is raised to 9.
  width = std::max(width, minimum);
  // Count and width are not reset, so calling initialise again keeps what was measured.
  decimals = 0;
  min = 0;
  max = 0;
}

// ASCII only, whatever the locale: a byte of 128 or more is never a letter
// of a script's name.
static bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Kez2Field::makeName(const std::string& prefix) const {
  std::string name = prefix + "_";
  name.reserve(name.size() + nam.size());
  for (char c : nam) name += isAsciiAlnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

const ROSE_BASE* Kez2Field::findValue(const ROSETTA& record, const Kez2RecordText* placed) const {
  // The placed member is read only when both a placed record and a position of 0 or more are
  // given; otherwise the record is searched by key.
  const ROSE_BASE* member = placed != nullptr && position >= 0
                                ? placed->member(static_cast<size_t>(position))
                                : record.pointerRoseBase(key);
  // A member that is present but carries the null tag counts as no value, exactly like an absent
  // one.
  if (member == nullptr || !member->isValid() || member->hasTag(XSQL_null)) return nullptr;
  return member;
}

void Kez2Field::addValue(const ROSETTA& record, const Kez2RecordText* placed) {
  if (const ROSE_BASE* member = findValue(record, placed)) addMember(*member);
}

void Kez2Field::addMember(const ROSE_BASE& member) {
  std::string scratch;
  switch (type) {
    case 11:
    case 901:
      extendRange(member.getInt());
      break;
    case 31:
      checkDecimals(Kez2RecordText::textOf(member, &scratch));
      break;
    case 21:
    case 22:
      // A categorical column is measured by the kind of its codes: 31 like a real, 41 like a text,
      // and anything else as an integer range.
      if (bty == 31) {
        checkDecimals(Kez2RecordText::textOf(member, &scratch));
      } else if (bty == 41) {
        width = std::max<uint64_t>(width, Kez2RecordText::textOf(member, &scratch).size());
      } else {
        extendRange(member.getInt());
      }
      break;
    case 51:
    case 61:
      break;  // written in a fixed width
    default:
      // Texts and the remaining types widen to the byte length of the member's text form.
      width = std::max<uint64_t>(width, Kez2RecordText::textOf(member, &scratch).size());
      break;
  }
  // Every found value is counted whatever its type, dates and times included.
  ++count;
}

bool Kez2Field::isNumeric() const {
  switch (type) {
    case 11: case 31: case 901:
      return true;
    case 21: case 22:
      return bty != 41;
    default:
      return false;
  }
}

bool Kez2Field::isValidType() const {
  switch (type) {
    case 11: case 21: case 22: case 31: case 41: case 51: case 61: case 901:
      return true;
    default:
      return false;
  }
}

bool Kez2Field::hasDescription() const {
  // A description of one character counts as none, so "A" and "" both give the blank.
  return description.size() >= 2 && description != "Missing-description";
}

std::string Kez2Field::getDescription() const { return hasDescription() ? description : " "; }

void Kez2Field::checkDecimals(const std::string& value) {
  width = std::max<uint64_t>(width, value.size());
  size_t point = value.find('.');
  // The width counts the whole text, sign and point included; decimals count the characters after
  // the first point, so "3.25" gives 2.
  if (point != std::string::npos) decimals = std::max<uint64_t>(decimals, value.size() - point - 1);
}

void Kez2Field::checkWidth(uint64_t n) { width = std::max(width, n); }

// Both ends start at 0, so a positive first value moves max and a negative one moves min. The
// width is recomputed only when the range grows: 5 gives width 1, -9 then gives 2, and a later -3
// returns unchanged.
void Kez2Field::extendRange(int v) {
  if (v > max) {
    max = v;
  } else if (v < min) {
    min = v;
  } else {
    return;
  }
  width = std::max(width, getPrintWidth(v));
}

uint64_t Kez2Field::getPrintWidth(int64_t v) {
  // The magnitude as unsigned, so that the most negative value has one too.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  uint64_t digits = 1;
  // Digits are counted by repeated division, 123 to 12 to 1, giving 3; for -1234 the sign adds
  // one, giving 5.
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return v < 0 ? digits + 1 : digits;
}
