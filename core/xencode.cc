/*
 * Converts between raw bytes and base64, hexadecimal and URL-form text through static XENCODE
 * methods, which report failure by returning false and storing a message in the shared last_error
 * string through fail(). Each encoder has a pointer form that mallocs a NUL-terminated buffer for
 * the caller, and a std::string form that calls it and moves the text over with moveText. The
 * sz... and ...ToSz forms wrap these for std::string input or output, and the latter refuse
 * decoded bytes that contain a NUL through bytesToText. The C-string and std::string decoder
 * overloads measure their input and refuse lengths over INT_MAX before calling the length-taking
 * form. The b64_chunking flag, set through b64ChunkingSet, is read by every later base64 encode in
 * the process.
 */
#include "xencode.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "hex_digits.h"

// Sixty-four alphabet characters plus the literal's terminating NUL; an index of 0..63 picks one,
// e.g. 25 gives 'Z'.
const char XENCODE::trans[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Only fail() writes this, so a success never resets it, and callers that want to read it after
// one call clear it first.
std::string XENCODE::last_error;
// Off by default; when on, binToB64 inserts a newline after each 19 full groups.
bool XENCODE::b64_chunking = false;

namespace {

// Value of a base64 alphabet character, or -1.
int b64Value(unsigned char c) {
  // Inverts trans, so b64Value(trans[k]) == k for every k in 0..63; '=', CR, LF and every other
  // byte give -1, and the caller sorts those out.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Always returns false, so error paths can end with return fail(...).
bool fail(const char* message) {
  XENCODE::last_error = message;
  return false;
}

// Moves an encoder's malloc'd text into *out and frees it; a string that
// cannot be allocated fails with the encoder's own allocation text.
bool moveText(char* text, int length, std::string* out, const char* allocationFailure) {
  bool moved = true;
  try {
    out->assign(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    moved = fail(allocationFailure);
  }
  // The encoder's buffer is freed on both paths, so the caller never owns it after this call.
  free(text);
  return moved;
}

constexpr int kLineGroups = 19;  // 19 groups of 4 characters: 76 per line

// Exact length of the base64 text of n bytes, without the NUL.
size_t b64Length(size_t n, bool chunking) {
  // Rounds up to whole groups: n = 4 gives 2 groups and 8 characters, with the tail padded by '='.
  size_t groups = (n + 2) / 3;
  size_t length = groups * 4;
  // Only full groups count, so no newline follows a last line shorter than 76: n = 57 gives 76 + 1
  // = 77, and n = 58 gives 80 + 1 = 81.
  if (chunking) length += (n / 3) / kLineGroups;  // one newline per 19 full groups
  return length;
}

}  // namespace

bool XENCODE::binToB64(const unsigned char* bytes, int n, char** out, int* outLen) {
  if (n < 0) return fail("binToB64, invalid len_dat < 0");
  if (bytes == nullptr) return fail("binToB64, NULL input *dat");
  size_t length = b64Length(static_cast<size_t>(n), b64_chunking);
  // Keeping length + 1 within INT_MAX lets both the malloc size and *outLen fit an int; *out is
  // cleared here, but the two argument checks above leave it untouched.
  if (length > static_cast<size_t>(INT_MAX) - 1) {
    *out = nullptr;
    return fail("binToB64, input too long");
  }
  // *out is set before the null check, so a failed malloc hands back nullptr.
  char* text = static_cast<char*>(malloc(length + 1));
  *out = text;
  if (text == nullptr) return fail("binToB64, failed to malloc *b64");

  char* write = text;
  int groupsOnLine = 0;
  size_t i = 0;
  const size_t total = static_cast<size_t>(n);
  for (; i + 3 <= total; i += 3) {
    // Packs three bytes big-endian into 24 bits, then takes four 6-bit indices from the top down;
    // "foo" (0x666F6F) gives 25, 38, 61, 47, i.e. "Zm9v".
    unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    write[0] = trans[(v >> 18) & 63];
    write[1] = trans[(v >> 12) & 63];
    write[2] = trans[(v >> 6) & 63];
    write[3] = trans[v & 63];
    write += 4;
    // The counter resets after each newline, so breaks fall at output indexes 76, 153 and so on;
    // the tail group below never gets one.
    if (b64_chunking && ++groupsOnLine == kLineGroups) {
      *write++ = '\n';
      groupsOnLine = 0;
    }
  }
  size_t rest = total - i;
  if (rest > 0) {
    // Missing bytes count as zero: one leftover byte gives two characters and "==", two give three
    // characters and "=", e.g. "f" gives "Zg==".
    unsigned v = unsigned(bytes[i]) << 16;
    if (rest == 2) v |= unsigned(bytes[i + 1]) << 8;
    write[0] = trans[(v >> 18) & 63];
    write[1] = trans[(v >> 12) & 63];
    write[2] = rest == 2 ? trans[(v >> 6) & 63] : '=';
    write[3] = '=';
    write += 4;
  }
  *write = '\0';
  *outLen = static_cast<int>(write - text);
  return true;
}

bool XENCODE::binToB64(const unsigned char* bytes, int n, std::string* out) {
  char* text = nullptr;
  int length = 0;
  // On failure the pointer form has either left text null or never changed it, so nothing needs
  // freeing here.
  if (!binToB64(bytes, n, &text, &length)) return false;
  return moveText(text, length, out, "binToB64, failed to malloc *b64");
}

bool XENCODE::szToB64(const std::string& in, std::string* out) {
  // A null out returns false without touching last_error.
  if (out == nullptr) return false;
  // Checked before the int cast below, which would otherwise wrap; the message is the one binToB64
  // uses.
  if (in.size() > static_cast<size_t>(INT_MAX)) return fail("binToB64, input too long");
  return binToB64(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()),
                  out);
}

// On success *out is a malloc'd buffer of *outLen bytes owned by the caller. Argument errors, a
// bad character and '=' after 0 or 1 values free the buffer and null *out. A misplaced pad after 2
// or 3 values, or a trailing partial group, still hand back the bytes decoded so far, and the
// caller must free them.
bool XENCODE::b64ToBin(const char* b64, int n, unsigned char** out, int* outLen) {
  if (n < 0) {
    *out = nullptr;
    return fail("b64ToBin, invalid len_b64 < 0");
  }
  if (b64 == nullptr) {
    *out = nullptr;
    return fail("b64ToBin, NULL input *dat");
  }
  *outLen = 0;
  // Every 4 characters give at most 3 bytes; the few spare bytes cover a
  // final partial group.
  size_t capacity = static_cast<size_t>(n) / 4 * 3 + 5;
  unsigned char* bytes = static_cast<unsigned char*>(malloc(capacity));
  *out = bytes;
  if (bytes == nullptr) return fail("b64ToBin, failed to malloc *dat");

  // Trailing CR and LF are trimmed first, so a padded text followed by a line ending still counts
  // as ending at its last '='.
  size_t end = static_cast<size_t>(n);
  while (end > 0 && (b64[end - 1] == '\r' || b64[end - 1] == '\n')) --end;

  size_t written = 0;
  unsigned group = 0;
  int pending = 0;
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(b64[i]);
    // Line breaks anywhere are skipped, but no other whitespace is: a blank or a tab reaches the
    // non-base64 failure.
    if (c == '\r' || c == '\n') continue;
    int value = b64Value(c);
    if (value >= 0) {
      // Four values fill 24 bits and become three bytes in order, the inverse of the encoder's
      // packing.
      group = (group << 6) | static_cast<unsigned>(value);
      if (++pending == 4) {
        bytes[written++] = static_cast<unsigned char>(group >> 16);
        bytes[written++] = static_cast<unsigned char>(group >> 8);
        bytes[written++] = static_cast<unsigned char>(group);
        group = 0;
        pending = 0;
      }
      continue;
    }
    if (c != '=') {
      free(bytes);
      *out = nullptr;
      return fail("b64ToBin, non-base64 input");
    }
    // "=" ends the data; what it means depends on the values pending.
    if (pending == 3) {
      // Three values hold 18 bits; shifting in one zero value leaves two whole bytes, e.g. "Zm9="
      // gives "fo". Any character after this '=' fails, and the two bytes stay in *out.
      group <<= 6;
      bytes[written++] = static_cast<unsigned char>(group >> 16);
      bytes[written++] = static_cast<unsigned char>(group >> 8);
      *outLen = static_cast<int>(written);
      if (i + 1 == end) return true;
      return fail("b64ToBin, invalid byte3 end");
    }
    if (pending == 2) {
      // Two values hold 12 bits; two zero shifts leave one byte, and success needs exactly one
      // more '=' as the final character, so "Zg=" and "Zg==x" both fail.
      group <<= 12;
      bytes[written++] = static_cast<unsigned char>(group >> 16);
      *outLen = static_cast<int>(written);
      // i + 2 == end is tested first, so b64[i + 1] is read only when it lies inside the data.
      if (i + 2 == end && b64[i + 1] == '=') return true;
      return fail("b64ToBin, invalid byte2 end");
    }
    // A '=' after 0 or 1 values, as in "=" or "Zm9vY===", carries no whole byte.
    free(bytes);
    *out = nullptr;
    return fail("b64ToBin, invalid end");
  }
  *outLen = static_cast<int>(written);
  // Leftover values without padding are refused, e.g. "Zm9".
  if (pending == 0) return true;
  return fail("b64ToBin, finished with non-zero byte");
}

bool XENCODE::b64ToBin(const char* b64, unsigned char** out, int* outLen) {
  // A null pointer returns false before any output or last_error is written.
  if (b64 == nullptr) return false;
  size_t length = strlen(b64);
  if (length > static_cast<size_t>(INT_MAX)) {
    *out = nullptr;
    // Reuses the negative-length message for a string too long for an int.
    return fail("b64ToBin, invalid len_b64 < 0");
  }
  return b64ToBin(b64, static_cast<int>(length), out, outLen);
}

bool XENCODE::b64ToBin(const std::string& b64, unsigned char** out, int* outLen) {
  if (b64.size() > static_cast<size_t>(INT_MAX)) {
    *out = nullptr;
    return fail("b64ToBin, invalid len_b64 < 0");
  }
  return b64ToBin(b64.data(), static_cast<int>(b64.size()), out, outLen);
}

namespace {

// Takes over a decoded buffer as text unless it holds a NUL byte.
bool bytesToText(unsigned char* bytes, int length, bool decoded, std::string* out) {
  // Freed also when the text cannot be allocated.
  std::unique_ptr<unsigned char, void (*)(void*)> owned(bytes, free);
  // A failed decode skips memchr through the short-circuit, since bytes may then be null; a
  // decoded text holding a NUL returns false without setting last_error, and *out keeps its old
  // value.
  bool ok = decoded && memchr(bytes, 0, static_cast<size_t>(length)) == nullptr;
  if (ok) out->assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  return ok;
}

}  // namespace

bool XENCODE::b64ToSz(const std::string& b64, std::string* out) {
  if (out == nullptr) return false;
  unsigned char* bytes = nullptr;
  int length = 0;
  // The buffer goes to bytesToText whether or not decoding succeeded, because some decode failures
  // still hand one out, and it must be freed.
  bool decoded = b64ToBin(b64, &bytes, &length);
  return bytesToText(bytes, length, decoded, out);
}

// Process-wide: it changes the output of every later binToB64 call, whoever makes it.
void XENCODE::b64ChunkingSet(bool on) { b64_chunking = on; }

bool XENCODE::b2h(unsigned char byte, char* two) {
  // Writes exactly two characters and no NUL, e.g. 0xA7 gives "A7".
  hex_digits::put(byte, hex_digits::kUpper, two);
  return true;
}

bool XENCODE::h2b(const char* two, unsigned char* byte) {
  int high = hex_digits::value(static_cast<unsigned char>(two[0]));
  // The second character is read only when the first is a hex digit; *byte is written only on
  // success.
  int low = high < 0 ? -1 : hex_digits::value(static_cast<unsigned char>(two[1]));
  if (low < 0) return fail("h2b, non-hex input");
  *byte = static_cast<unsigned char>((high << 4) | low);
  return true;
}

bool XENCODE::binToHex(const unsigned char* bytes, int n, char** out, int* outLen) {
  *out = nullptr;
  if (n < 0) return fail("binToHex, invalid len_dat < 0");
  if (bytes == nullptr) return fail("binToHex, NULL input *hex");
  // Bounds n by (INT_MAX - 1) / 2 so that 2n + 1 fits an int; n = 1 << 30 is one past the limit.
  if (static_cast<size_t>(n) > (static_cast<size_t>(INT_MAX) - 1) / 2)
    return fail("binToHex, input too long");
  size_t length = static_cast<size_t>(n) * 2;
  char* text = static_cast<char*>(malloc(length + 1));
  if (text == nullptr) return fail("binToHex, failed to malloc *hex");
  // Each byte becomes two upper-case digits at offset 2i.
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) b2h(bytes[i], text + 2 * i);
  text[length] = '\0';
  *out = text;
  *outLen = static_cast<int>(length);
  return true;
}

bool XENCODE::binToHex(const unsigned char* bytes, int n, std::string* out) {
  char* text = nullptr;
  int length = 0;
  if (!binToHex(bytes, n, &text, &length)) return false;
  return moveText(text, length, out, "binToHex, failed to malloc *hex");
}

bool XENCODE::szToHex(const std::string& in, std::string* out) {
  if (out == nullptr) return false;
  if (in.size() > static_cast<size_t>(INT_MAX)) return fail("binToHex, input too long");
  return binToHex(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()),
                  out);
}

bool XENCODE::hexToBin(const char* hex, int n, unsigned char** out, int* outLen) {
  *out = nullptr;
  // Odd lengths are refused before any allocation, so "abc" fails with no pair decoded.
  if (hex == nullptr || n < 0 || n % 2 != 0) return fail("hexToBin, invalid input");
  size_t count = static_cast<size_t>(n) / 2;
  *outLen = static_cast<int>(count);
  // *outLen was set to the pair count before decoding, so it holds that count even when decoding
  // fails; the extra byte keeps the malloc size non-zero for empty input.
  unsigned char* bytes = static_cast<unsigned char*>(malloc(count + 1));
  // A failed malloc returns false without a new last_error message.
  if (bytes == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!h2b(hex + 2 * i, bytes + i)) {
      // Keys travel as hexadecimal: never hand a half-decoded key back to
      // the heap readable.
      explicit_bzero(bytes, i);
      free(bytes);
      return false;
    }
  }
  *out = bytes;
  return true;
}

bool XENCODE::hexToBin(const char* hex, unsigned char** out, int* outLen) {
  // Same contract as the base64 C-string overload: null gives false with no message and no output.
  if (hex == nullptr) return false;
  size_t length = strlen(hex);
  if (length > static_cast<size_t>(INT_MAX)) {
    *out = nullptr;
    return fail("hexToBin, invalid input");
  }
  return hexToBin(hex, static_cast<int>(length), out, outLen);
}

bool XENCODE::hexToBin(const std::string& hex, unsigned char** out, int* outLen) {
  if (hex.size() > static_cast<size_t>(INT_MAX)) {
    *out = nullptr;
    return fail("hexToBin, invalid input");
  }
  return hexToBin(hex.data(), static_cast<int>(hex.size()), out, outLen);
}

bool XENCODE::hexToSz(const std::string& hex, std::string* out) {
  if (out == nullptr) return false;
  unsigned char* bytes = nullptr;
  int length = 0;
  bool decoded = hexToBin(hex, &bytes, &length);
  return bytesToText(bytes, length, decoded, out);
}

bool XENCODE::isHex(const std::string& s) {
  // Odd length returns false without a message, while a bad digit records the same text h2b uses;
  // "" counts as hex.
  if (s.size() % 2 != 0) return false;
  for (unsigned char c : s) {
    if (hex_digits::value(c) < 0) return fail("h2b, non-hex input");
  }
  return true;
}

bool XENCODE::binToUrl(const char* bytes, int n, std::string* out) {
  // Cleared first, so any failure returns an empty string.
  out->clear();
  if (n < 0) return fail("binToUrl, invalid len_dat < 0");
  if (bytes == nullptr) return fail("binToUrl, NULL input *dat");
  std::string encoded;
  try {
    // Three characters per byte is the worst case, with every byte escaped; catching
    // std::exception covers both bad_alloc and length_error from reserve.
    encoded.reserve(static_cast<size_t>(n) * 3);
  } catch (const std::exception&) {
    return fail("binToUrl, failed to malloc");
  }
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Only ASCII letters and digits pass through; '-', '.', '_', '~' and '+' are all escaped, and
    // a space becomes '+'.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == ' ') {
      encoded += '+';
    } else if (alnum) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      char two[2];
      hex_digits::put(c, hex_digits::kUpper, two);
      encoded.append(two, 2);
    }
  }
  *out = std::move(encoded);
  return true;
}

// Returns a copy, so later failures do not change a string already fetched.
std::string XENCODE::getLastError() { return last_error; }
