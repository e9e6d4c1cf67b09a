/*
 * Escapes a text for its style by growing the output to escapedBound room, writing through a raw
 * pointer, then trimming to what was written. Members that Kez2RecordText::putValue writes skip
 * escaping entirely.
 */
#include "kez2fieldtext.h"

#include "kez2recordtext.h"
#include "rosebase.h"

char* Kez2FieldText::putEscaped(Style style, const char* text, size_t size, char* out) {
  const char* const end = text + size;
  if (style == kQuoted) {
    for (; text != end; ++text) {
      *out++ = *text;
      if (*text == '"') *out++ = '"';
    }
  } else {
    for (; text != end; ++text) {
      const char c = *text;
      *out++ = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    }
  }
  return out;
}

void Kez2FieldText::appendEscaped(Style style, const std::string& text, std::string* out) {
  const size_t used = out->size();
  // The worst case is reserved first. For example, the quoted text a"b reserves 6 bytes, writes
  // a""b, and keeps 4.
  out->resize(used + escapedBound(style, text.size()));
  char* start = &(*out)[0];
  char* end = putEscaped(style, text.data(), text.size(), start + used);
  out->resize(static_cast<size_t>(end - start));
}

void Kez2FieldText::appendMember(Style style, const ROSE_BASE& member, std::string* out) {
  char number[Kez2RecordText::kLongestValue];
  // putValue returns null for a member it does not write; such a member falls back to its escaped
  // text.
  if (const char* end = Kez2RecordText::putValue(member, number)) {
    out->append(number, static_cast<size_t>(end - number));
  } else {
    std::string made;
    appendEscaped(style, Kez2RecordText::textOf(member, &made), out);
  }
}
