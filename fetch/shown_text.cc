#include "shown_text.h"

#include <cstddef>
#include <cstdio>

namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the well-formed UTF-8 character (RFC 3629) at text[at]
// whose first byte is 0x80 or above; 0 when there is none.
size_t utf8Length(const std::string& text, size_t at) {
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

}  // namespace

std::string shownText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      shown += (c < 0x20 && c != '\n') || c == 0x7F ? '?' : static_cast<char>(c);
      ++at;
      continue;
    }
    const size_t length = utf8Length(text, at);
    if (length == 0) {
      shown += c <= 0x9F ? '?' : static_cast<char>(c);
      ++at;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      shown += '?';  // U+0080 to U+009F
      at += 2;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

void printShown(const std::string& text) {
  const std::string shown = shownText(text);
  fwrite(shown.data(), 1, shown.size(), stdout);
}
