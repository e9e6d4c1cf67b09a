// Kez2RecordText: the members of one participant record by selected column,
// and the text of a member, for the writers of text formats.
//
// A wide dataset has thousands of columns per record; looking each column's
// member up by name would cost a search per column. Instead load() walks the
// record's members once and places each by the column index in its name
// ("c" followed by the index, no leading zero), which finds exactly the
// members that a lookup by the column's key would find. A record read
// ahead on another thread is in that core's cache: load asks for each
// member's memory, and a text's characters, a little before it needs them.
// Numbers are written with std::to_chars, which gives the same text as the
// tree's printf forms ("%d", "%lld", "%.16lg" in the C locale) without a
// formatted print per value; reals in plain decimal notation, most of them,
// through the tree's own exact rounding (rosetta_values::putPlainReal).
//
// The view borrows the record: member pointers are valid until the record
// is changed or deleted, and load() must be called again for the next one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kez2column.h"

class ROSETTA;
class ROSE_BASE;

class Kez2RecordText {
 public:
  explicit Kez2RecordText(const std::vector<KEZ2BASE_COLUMN>& columns);

  // Finds the members of the record for every column (null: none). A
  // record built on another thread (made_elsewhere) has its members' memory
  // asked for a few members ahead.
  void load(const ROSETTA* record, bool made_elsewhere = false);
  // The member of the column at this position of the columns, or null.
  const ROSE_BASE* member(size_t column) const { return members_[column]; }

  // What a column's value type makes of its field in the text formats.
  enum FieldKind : unsigned char {
    // The member's text (11, 21, 22, 31, 41, 51, 61, 101, 901): a number or
    // date as it stands, a text escaped as the format escapes it, whatever
    // the column's type (Kez2FieldText).
    FIELD_VALUE,
    FIELD_UNHANDLED,  // "UNHANDLED" (201)
    FIELD_NONE,       // nothing: a value type the formats do not handle
  };
  static FieldKind kindOf(int trt);
  // One caveat per column whose value type is FIELD_NONE, in column order:
  // its values are left out of the output, and the user must learn that
  // data were.
  static std::vector<std::string> unconvertedCaveats(const std::vector<KEZ2BASE_COLUMN>& columns);

  // The most bytes putValue writes.
  static constexpr size_t kLongestValue = 32;
  // Writes the text of an integer, long, real or date member, as getString
  // gives it, at out (kLongestValue bytes of room) and returns its end;
  // null, and nothing written, for a member of another type (or a date
  // outside the plain form). The value is read from the member's class,
  // found by its type letter: one virtual call per value instead of two,
  // and no std::string made.
  static char* putValue(const ROSE_BASE& member, char* out);
  // Appends the member's text, as ROSE_BASE::getString gives it (a string
  // member's stored text without a copy).
  static void appendText(const ROSE_BASE& member, std::string* out);
  // The text a string member holds (owned by the member), or null for a
  // member of another type: a writer that escapes its fields reads it in
  // place instead of taking a copy through getString.
  static const std::string* storedString(const ROSE_BASE& member);
  // The member's text as ROSE_BASE::getString gives it: a string member's
  // stored text, any other member's made in *scratch.
  static const std::string& textOf(const ROSE_BASE& member, std::string* scratch);

 private:
  std::vector<int> position_of_index_;       // header index -> column position, or -1
  std::vector<const ROSE_BASE*> members_;    // by column position
};
