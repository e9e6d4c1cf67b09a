// Kez2FieldText: how the delimited text formats keep a text inside its
// field, so that every line reads back as exactly the fields it was given.
//
// A comma-separated field is enclosed in double quotes: a double quote in the
// text is doubled. A tab-separated field is not quoted: a tab would split
// the field and a CR or LF the line, so each is written as a blank (the only
// change that format can make).
//
// The rule goes by what is written, not by the column's value type: every
// text value (a text column's, and as much a categorical column's whose codes
// are texts, or any column whose member holds a text) and every column name
// of the header line. Numbers and dates hold none of these characters and
// are written as they stand (Kez2RecordText::putValue).
//
// Stateless; the texts are the caller's.
#pragma once

#include <cstddef>
#include <string>

class ROSE_BASE;

class Kez2FieldText {
 public:
  enum Style : unsigned char {
    kQuoted,     // comma-separated, inside double quotes: '"' doubled
    kUnquoted,   // tab-separated: tab, CR and LF each become a blank
  };

  // The most bytes putEscaped makes of a text of `bytes` bytes.
  static size_t escapedBound(Style style, size_t bytes) {
    return style == kQuoted ? 2 * bytes : bytes;
  }
  // Writes the text escaped at out (escapedBound bytes of room) and returns
  // the end of what was written.
  static char* putEscaped(Style style, const char* text, size_t size, char* out);
  static void appendEscaped(Style style, const std::string& text, std::string* out);

  // Appends the member's text as a field of the style: an integer, real or
  // date as Kez2RecordText::putValue writes it, any other member's text
  // (texts, flags, binary objects, trees; a date-time, whose text needs no
  // escaping) escaped.
  static void appendMember(Style style, const ROSE_BASE& member, std::string* out);
};
