#include "shown_text.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the well-formed UTF-8 character (RFC 3629) at text[at]
// whose first byte is 0x80 or above; 0 when there is none.
size_t utf8Length(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
  }
  return length;
}

// The code point of a well-formed character of that length.
char32_t codePoint(std::string_view text, size_t at, size_t length) {
  static const unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t point = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return point;
}

// The C1 controls, and the format characters that reorder the text around
// them (bidirectional marks, embeddings, overrides and isolates) or take no
// room (zero-width spaces and joiners, invisible operators, tags), and the
// line and paragraph separators.
bool isHidden(char32_t point) {
  static const struct {
    char32_t first, last;
  } kHidden[] = {
      {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
      {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
  };
  for (const auto& range : kHidden) {
    if (point >= range.first && point <= range.last) return true;
  }
  return false;
}

}  // namespace

bool consoleTakesUtf8() {
  // Read without setlocale: the program's own locale, which its number
  // formats and form encoding assume, stays "C".
  static const bool utf8 = [] {
    const locale_t chosen = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (chosen == static_cast<locale_t>(0)) return false;
    const bool named = std::strcmp(nl_langinfo_l(CODESET, chosen), "UTF-8") == 0;
    freelocale(chosen);
    return named;
  }();
  return utf8;
}

std::string shownText(std::string_view sent) { return shownText(sent, consoleTakesUtf8()); }

std::string shownText(std::string_view sent, bool utf8) {
  std::string shown;
  size_t at = 0;
  while (at < sent.size()) {
    const unsigned char c = static_cast<unsigned char>(sent[at]);
    const size_t length = c < 0x80 || !utf8 ? 1 : utf8Length(sent, at);
    // A character that would end past the bound is left out whole.
    if (at + (length == 0 ? 1 : length) > kShownLength) break;
    if (c == '\n') {
      shown += '\n';
      shown += kLineMark;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && length <= 1)) {
      shown += '?';
    } else if (length > 1 && isHidden(codePoint(sent, at, length))) {
      shown += '?';
    } else {
      shown.append(sent, at, length);
    }
    at += length == 0 ? 1 : length;
  }
  const size_t leftOut = sent.size() - at;
  if (leftOut > 0) {
    shown += "... (" + std::to_string(leftOut) + (leftOut == 1 ? " byte" : " bytes") + " left out)";
  }
  return shown;
}
