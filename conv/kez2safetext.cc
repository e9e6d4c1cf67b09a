#include "kez2safetext.h"

#include <cstdint>

static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

static bool isForbiddenAscii(unsigned char b) {
  return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
}

// C1 controls and the two non-characters that XML excludes.
static bool isForbiddenCodePoint(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF;
}

std::string kez2CleanText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      if (isForbiddenAscii(lead)) {
        clean += kReplacement;
      } else {
        clean += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    // The length the lead byte announces and the range of the byte after it
    // (narrower after E0, ED, F0 and F4: no overlong form, no surrogate,
    // nothing beyond U+10FFFF).
    size_t length = 0;
    uint32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      clean += kReplacement;
      ++i;
      continue;
    }
    size_t used = 1;
    while (used < length && i + used < size) {
      const unsigned char next = bytes[i + used];
      if (next < low || next > high) break;
      code = (code << 6) | (next & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++used;
    }
    if (used < length || isForbiddenCodePoint(code)) {
      // One replacement for the whole ill-formed part read so far.
      clean += kReplacement;
    } else {
      clean.append(text, i, length);
    }
    i += used;
  }
  return clean;
}

std::string kez2XmlText(const std::string& text) {
  const std::string clean = kez2CleanText(text);
  std::string escaped;
  escaped.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\r':
        // A reader turns a CR (alone or before a LF) into a LF; the
        // reference survives as the CR it stands for.
        escaped += "&#13;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}
