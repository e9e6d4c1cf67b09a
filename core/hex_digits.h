// hex_digits: the hexadecimal digits and their values, the one table for
// every hexadecimal text of the library: the encoders and the tree text's
// escapes write upper case, MD5 hex texts and the zlib holder's dump lower
// case, and every reader takes either.
#pragma once

namespace hex_digits {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// The value of one of the 22 hexadecimal characters, or -1.
constexpr int value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The two digits of a byte, high nibble first, from kUpper or kLower.
inline void put(unsigned char byte, const char* digits, char* two) {
  two[0] = digits[byte >> 4];
  two[1] = digits[byte & 15];
}

}  // namespace hex_digits
