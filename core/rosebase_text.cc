// The member half of the tree text form: each member writes and reads the
// text of its own value, and text values are escaped so that a tree text
// never holds a blank, a line end, "&", "#", "=", "[" or "]" of its own.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "hex_digits.h"
#include "rosebase.h"
#include "rosetta_format.h"
#include "rosetta_values.h"

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- Common ----

std::string ROSE_BASE::serializeOut() const {
  std::string out(1, type());
  out += '#';
  out += getName();
  out += '=';
  out += serializeOutValue();
  return out;
}

bool ROSE_BASE::errorSerializeIn(const char* value) const {
  if (owner_ == nullptr) return false;
  return owner_->error(7, "serializeIn, field \"" + name_ + "\" contains invalid value \"" +
                              orEmpty(value) + "\"");
}

// ---- Escaping ----

namespace {

// The bytes a text value keeps as they are, and those that decoding leaves
// alone: the plain ones (neither "+" nor "%", and no warning to give).
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0; c < 256; ++c) {
      plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '(' || c == ')' || c == ',' || c == '-' || c == '.' || c == '/' ||
                 c == ':' || c == '_';
    }
  }
};
constexpr PlainBytes kPlainBytes;

inline bool isPlain(char c) { return kPlainBytes.plain[static_cast<unsigned char>(c)]; }

}  // namespace

bool ROSE_BASE::isPlainCharacter(char c) { return isPlain(c); }

void ROSE_BASE::tohex(char byte, char* out) const {
  hex_digits::put(static_cast<unsigned char>(byte), hex_digits::kUpper, out);
}

int ROSE_BASE::unhex(const char* digits) const {
  // The second digit is read only after the first proved to be one, so a
  // text that ends early is never read past its NUL.
  int high = digits != nullptr ? hex_digits::value(static_cast<unsigned char>(digits[0])) : -1;
  int low = high >= 0 ? hex_digits::value(static_cast<unsigned char>(digits[1])) : -1;
  if (low < 0) {
    error(666, "ROSE_BASE::unhex, invalid non-hex char-code");
    return -1;
  }
  return high * 16 + low;
}

void ROSE_BASE::encodeURL(const char* text, char* out) const {
  for (const char* p = orEmpty(text); *p != '\0'; ++p) {
    if (*p == ' ') {
      *out++ = '+';
    } else if (isPlain(*p)) {
      *out++ = *p;
    } else {
      *out++ = '%';
      tohex(*p, out);
      out += 2;
    }
  }
  *out = '\0';
}

bool ROSE_BASE::decodeURL(char* value) const {
  if (value == nullptr) return true;
  // Plain bytes decode to themselves: nothing is written before the first
  // byte that is not.
  while (isPlain(*value)) ++value;
  bool warned = false;
  bool lastAnswer = true;
  char* write = value;
  const char* read = value;
  while (*read != '\0') {
    // A run of plain bytes moves as it is.
    while (isPlain(*read)) *write++ = *read++;
    char c = *read;
    if (c == '\0') break;
    if (c == '+') {
      *write++ = ' ';
      ++read;
    } else if (c == '%') {
      int code = unhex(read + 1);
      // Three bytes are consumed, or what is left of the value.
      read += read[1] == '\0' ? 1 : (read[2] == '\0' ? 2 : 3);
      if (code >= 9) {
        *write++ = static_cast<char>(code);
      } else {
        *write++ = '?';
        warned = true;
        lastAnswer = warning(3, "decode_URL: suspicious escape code ignored");
      }
    } else {
      if (!isPlain(c)) {
        warned = true;
        lastAnswer = warning(6, "decode_URL: unexpected unencoded character");
      }
      *write++ = c;
      ++read;
    }
  }
  *write = '\0';
  return warned ? lastAnswer : true;
}

// ---- Values written ----

std::string ROSE_FLAG::serializeOutValue() const { return ""; }
std::string ROSE_INT::serializeOutValue() const { return rosetta_values::formatInteger(value_); }
std::string ROSE_LINT::serializeOutValue() const {
  return rosetta_values::formatInteger(value_);
}
std::string ROSE_BOOL::serializeOutValue() const { return value_ ? "T" : "F"; }
std::string ROSE_REAL::serializeOutValue() const {
  std::string text = rosetta_values::formatReal(value_, 16);
  // Sixteen digits round the few largest doubles up beyond the largest
  // finite one: read back they would be infinite and refused. Those take
  // the seventeenth digit that keeps them readable.
  if (std::isfinite(value_) && std::fabs(value_) > 1.797693134862315e308 &&
      std::isinf(std::strtod(text.c_str(), nullptr))) {
    text = rosetta_values::formatReal(value_, 17);
  }
  return text;
}
std::string ROSE_XDATE::serializeOutValue() const { return rosetta_values::isoDate(value_); }
std::string ROSE_XTIME::serializeOutValue() const { return rosetta_values::isoTime(value_); }
std::string ROSE_XBINOB::serializeOutValue() const { return value_.extractBase64(); }

std::string ROSE_STRING::serializeOutValue() const {
  // Written up to the first NUL, like every C text.
  const char* text = value_.c_str();
  size_t length = std::strlen(text);
  // Without a buffer the value cannot be written: said so, rather than
  // written as the empty text as if all were well.
  const char* kNoBuffer = "serializeOutValue, no buffer to escape the text value";
  if (length > (std::numeric_limits<size_t>::max() - 1) / 3) {
    error(666, kNoBuffer);
    return "";
  }
  std::string out;
  try {
    out.assign(3 * length + 1, '\0');
  } catch (const std::bad_alloc&) {
    error(666, kNoBuffer);
    return "";
  }
  encodeURL(text, &out[0]);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string ROSE_ROSETTA::serializeOutValue() const {
  return value_ ? value_->serializeOut() : "[0]";
}

// ---- Values read ----

bool ROSE_FLAG::serializeInValue(const char* value) {
  if (*orEmpty(value) != '\0') {
    setValidFlag(false);
    errorSerializeIn(value);
  }
  return isValid();
}

bool ROSE_INT::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  // strtoll saturates; an int member keeps the low 32 bits of the result,
  // so that a number beyond the int range reads the same wherever it is
  // read, and refuses it: the number held is not the one written.
  bool plain = false;
  bool fits = false;
  long long number = rosetta_values::parseInteger(text, &plain, &fits);
  value_ = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(number)));
  if (!plain || !fits || number < INT_MIN || number > INT_MAX) {
    setValidFlag(false);
    errorSerializeIn(text);
  }
  return isValid();
}

bool ROSE_LINT::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  bool plain = false;
  bool fits = false;
  value_ = rosetta_values::parseInteger(text, &plain, &fits);
  if (!plain || !fits) {
    setValidFlag(false);
    errorSerializeIn(text);
  }
  return isValid();
}

bool ROSE_BOOL::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  bool isTrue = std::strcmp(text, "T") == 0;
  value_ = isTrue;
  if (!isTrue && std::strcmp(text, "F") != 0) {
    setValidFlag(false);
    errorSerializeIn(text);
  }
  return isValid();
}

bool ROSE_REAL::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  value_ = rosetta_values::parseReal(text);
  // NaN passes: only a magnitude beyond the largest finite double is refused.
  bool finiteOrNan = !std::isinf(value_);
  setValidFlag(finiteOrNan);
  if (!finiteOrNan) errorSerializeIn(text);
  return finiteOrNan;
}

bool ROSE_STRING::serializeInValue(const char* value) {
  value_ = orEmpty(value);
  return isValid();
}

bool ROSE_XDATE::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  rosetta_values::setDate(&value_, text);
  bool valid = value_.isValid();
  setValidFlag(valid);
  if (!valid) errorSerializeIn(text);
  return valid;
}

bool ROSE_XTIME::serializeInValue(const char* value) {
  const char* text = orEmpty(value);
  rosetta_values::setTime(&value_, text);
  bool valid = value_.isValid();
  if (!valid && allow_deserialize_invalid &&
      std::strcmp(text, XTIME::invalid_serialization) == 0) {
    value_ = XTIME(-1, -1, -1, -1, -1, -1);
    valid = true;
  }
  setValidFlag(valid);
  return valid;
}

bool ROSE_XBINOB::serializeInValue(const char* value) {
  value_.insertBase64(orEmpty(value));
  bool valid = value_.isValid();
  setValidFlag(valid);
  if (!valid) error(7, "serializeIn, bad XBINOB");
  return valid;
}

bool ROSE_ROSETTA::serializeInValue(const char* value) {
  if (!value_) value_ = std::make_unique<ROSETTA>();
  value_->clear();
  value_->serializeIn(orEmpty(value), true);
  setValidFlag(isValid() && value_->isValid());
  return isValid();
}
