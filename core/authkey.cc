#include "authkey.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "file_reader.h"
#include "xencode.h"

bool AUTH_KEY::debug = false;

namespace {

// Lines are read in pieces of this many characters; a longer line counts
// as several lines.
constexpr size_t kPieceChars = 999;

// A key file is a few short lines. Only this much of a file is read: the id
// and the key stand at its start, and a larger file, or one whose lines are
// all empty to the reader (NUL bytes), ends here as if its end were reached.
constexpr size_t kMaxKeyFileBytes = 65536;

// Character classes are ASCII whatever locale the program has set.
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isAsciiAlnum(unsigned char c) {
  return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isTokenChar(unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '.'; }

bool isNameChar(unsigned char c) {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '/' || c == '\\' || c == ':' || c == '_';
}

enum class IdRead { kNone, kValue, kOutOfRange };

// The decimal integer at the start of the token: an optional minus sign,
// then digits up to the first character that is not one.
IdRead readId(const char* token, size_t length, int* id) {
  size_t i = 0;
  bool negative = length > 0 && token[0] == '-';
  if (negative) ++i;
  if (i >= length || !isAsciiDigit(static_cast<unsigned char>(token[i]))) return IdRead::kNone;
  long long value = 0;
  for (; i < length && isAsciiDigit(static_cast<unsigned char>(token[i])); ++i) {
    value = value * 10 + (token[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return IdRead::kOutOfRange;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return IdRead::kOutOfRange;
  *id = static_cast<int>(value);
  return IdRead::kValue;
}

}  // namespace

AUTH_KEY::AUTH_KEY(const std::string& fileName) : app_id_(0) {
  std::string message = validFilename(fileName);
  if (message.empty()) message = loadKey(fileName);
  if (!message.empty()) setInvalid(message);
}

AUTH_KEY::~AUTH_KEY() = default;

void AUTH_KEY::storeKey(SECRET_TEXT* candidate) { key_ = std::move(*candidate); }

std::string AUTH_KEY::loadKey(const std::string& fileName) {
  // Only a regular file: a device or a FIFO could feed the reader forever,
  // or keep it waiting.
  FILE* file = openRegularFile(fileName);
  if (file == nullptr) return "Failed to open authentication file \"" + fileName + "\"";
  std::vector<unsigned char> content(kMaxKeyFileBytes);
  size_t contentLength = 0;
  readUpTo(file, content.data(), content.size(), &contentLength);
  fclose(file);

  char line[kPieceChars + 1];
  SECRET_TEXT candidate;
  bool haveId = false;
  bool haveCandidate = false;
  std::string message;
  for (size_t next = 0; !haveCandidate && message.empty() && next < contentLength;) {
    // One piece, as a line reader with a buffer of kPieceChars + 1 gives
    // it: up to and with the newline, at most kPieceChars characters. A NUL
    // in it ends the text of the line there.
    const unsigned char* piece = content.data() + next;
    const size_t room = std::min(kPieceChars, contentLength - next);
    const void* newline = memchr(piece, '\n', room);
    const size_t pieceLength =
        newline != nullptr ? static_cast<const unsigned char*>(newline) - piece + 1 : room;
    memcpy(line, piece, pieceLength);
    line[pieceLength] = '\0';
    next += pieceLength;

    size_t start = 0;
    while (line[start] != '\0' && isBlank(static_cast<unsigned char>(line[start]))) ++start;
    size_t end = start;
    while (isTokenChar(static_cast<unsigned char>(line[end]))) ++end;
    if (end == start) continue;
    if (haveId) {
      candidate.assign(line + start, end - start);
      haveCandidate = true;
      break;
    }
    int id = 0;
    IdRead read = readId(line + start, end - start, &id);
    if (read == IdRead::kNone) continue;
    if (read == IdRead::kOutOfRange || id == 0 || (id < 0 && !debug)) {
      message = "Invalid application id \"" + std::string(line, end) + "\"";
    } else {
      app_id_ = id;
      haveId = true;
    }
  }
  OPENSSL_cleanse(line, sizeof line);
  OPENSSL_cleanse(content.data(), content.size());
  if (!message.empty()) return message;
  if (!haveCandidate) return "Failed to find application-id and/or decryption key";
  if (!XENCODE::isHex(candidate.text())) {
    message = "Authentication string must be in hexadecimal";
  } else if (candidate.size() != 24 && candidate.size() != 64) {
    message = "Authentication string must be 24 or 64 characters";
  }
  if (!message.empty()) {
    candidate.clear();
    return message;
  }
  storeKey(&candidate);
  return "";
}

int AUTH_KEY::getAppId() const { return isValid() ? app_id_ : 0; }

SECRET_TEXT AUTH_KEY::getKey() const { return isValid() ? key_ : SECRET_TEXT(); }

SECRET_TEXT AUTH_KEY::getKey24() const { return isValid() ? key_.prefix(24) : SECRET_TEXT(); }

void AUTH_KEY::setDebug(bool on) { debug = on; }

std::string AUTH_KEY::validFilename(const std::string& name) {
  if (name.empty() || name.size() > 64) return "File names must be 1-64 characters long";
  for (char c : name) {
    if (!isNameChar(static_cast<unsigned char>(c))) {
      return std::string("Invalid character (") + c + ") in filename";
    }
  }
  return "";
}
