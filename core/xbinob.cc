#include "xbinob.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file_reader.h"
#include "xencode.h"

namespace {

// Every length is an int in the formats that carry it.
constexpr size_t kMaxLength = static_cast<size_t>(INT_MAX);

}  // namespace

// ---- XBV -------------------------------------------------------------------

XBV::XBV() : ref_count_(1), length_(0), data_(nullptr) {}

XBV::XBV(int n, unsigned char* data)
    : ref_count_(1), length_(n < 0 ? 0 : n), data_(data) {}

XBV::XBV(XBV* other) : ref_count_(1), length_(0), data_(nullptr) {
  if (other == nullptr || other->length_ <= 0 || other->data_ == nullptr) return;
  const size_t n = static_cast<size_t>(other->length_);
  data_ = static_cast<unsigned char*>(std::malloc(n + 1));
  if (data_ == nullptr) return;
  std::memcpy(data_, other->data_, n);
  length_ = other->length_;
}

XBV::~XBV() {
  std::free(data_);
  data_ = nullptr;
  length_ = 0;
}

XBV* XBV::acquire(XBV* buffer) {
  if (buffer != nullptr) ++buffer->ref_count_;
  return buffer;
}

void XBV::relinquish(XBV** buffer) {
  if (buffer == nullptr) return;
  if (*buffer != nullptr && --(*buffer)->ref_count_ <= 0) delete *buffer;
  *buffer = nullptr;
}

bool XBV::append(int n, const unsigned char* bytes) {
  if (bytes == nullptr || n < 0) return false;
  if (n == 0) return true;
  const size_t old_length = static_cast<size_t>(length_);
  const size_t add = static_cast<size_t>(n);
  if (add > kMaxLength - old_length) return false;
  const size_t new_length = old_length + add;

  // The bytes may lie inside this very block (an object appended to
  // itself); growing may move the block, so remember where they sit.
  const uintptr_t start = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t from = reinterpret_cast<uintptr_t>(bytes);
  const bool inside = data_ != nullptr && from >= start && from < start + old_length;
  const size_t offset = inside ? from - start : 0;

  unsigned char* grown = static_cast<unsigned char*>(std::realloc(data_, new_length + 1));
  if (grown == nullptr) return false;
  data_ = grown;
  std::memcpy(data_ + old_length, inside ? data_ + offset : bytes, add);
  length_ = static_cast<int>(new_length);
  return true;
}

bool XBV::overwriteSegment(const unsigned char* bytes, int pos, int n) {
  if (data_ == nullptr || bytes == nullptr || pos < 0 || n <= 0) return false;
  if (static_cast<size_t>(pos) + static_cast<size_t>(n) > static_cast<size_t>(length_)) return false;
  // memmove: the source may be a segment of this same block.
  std::memmove(data_ + pos, bytes, static_cast<size_t>(n));
  return true;
}

bool XBV::equivalent(const XBV* a, const XBV* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  if (a->length_ != b->length_) return false;
  if (a->length_ == 0) return true;
  return std::memcmp(a->data_, b->data_, static_cast<size_t>(a->length_)) == 0;
}

// ---- XBINOB: construction and copying ---------------------------------------

XBINOB::XBINOB() : XERROR("XBINOB"), buffer_(new XBV()) {}

XBINOB::XBINOB(int n, const unsigned char* bytes) : XERROR("XBINOB"), buffer_(nullptr) {
  insert(n, bytes);
}

XBINOB::XBINOB(const XBINOB& other) : XERROR("XBINOB"), buffer_(nullptr) {
  if (other.isValid()) {
    buffer_ = XBV::acquire(other.buffer_);
  } else {
    setInvalid("copy of invalid object");
  }
}

XBINOB& XBINOB::operator=(const XBINOB& other) {
  if (buffer_ == other.buffer_) return *this;
  if (other.isValid()) {
    XBV* shared = XBV::acquire(other.buffer_);
    XBV::relinquish(&buffer_);
    buffer_ = shared;
  } else {
    // Drop first, so that a throwing error switch leaves no stale content.
    XBV::relinquish(&buffer_);
    setInvalid("copy of invalid object");
  }
  return *this;
}

XBINOB::~XBINOB() { XBV::relinquish(&buffer_); }

void XBINOB::setInvalid(std::string message) const { XERROR::setInvalid(std::move(message)); }

// ---- XBINOB: content ---------------------------------------------------------

int XBINOB::size() const { return buffer_ == nullptr ? 0 : buffer_->size(); }

const unsigned char* XBINOB::data() const { return size() == 0 ? nullptr : buffer_->data(); }

bool XBINOB::empty() const { return size() == 0; }

void XBINOB::clear() {
  XBV::relinquish(&buffer_);
  resetXError();
}

void XBINOB::adopt(int n, unsigned char* bytes) {
  XBV* fresh = new XBV(n, bytes);
  XBV::relinquish(&buffer_);
  buffer_ = fresh;
}

bool XBINOB::acquire(int n, unsigned char* bytes) {
  // A buffer with a negative length, or a length without bytes behind it,
  // would break every later read; the block is ours either way.
  if (n < 0) {
    std::free(bytes);
    setInvalid("bad acquire, negative input_size");
    return false;
  }
  if (n > 0 && bytes == nullptr) {
    setInvalid("bad acquire, positive size for NULL data");
    return false;
  }
  adopt(n, bytes);
  return true;
}

bool XBINOB::insert(int n, const unsigned char* bytes) {
  if (n < 0) {
    setInvalid("bad insert, negative input_size");
    return false;
  }
  if (n == 0) {
    adopt(0, nullptr);
    return true;
  }
  if (bytes == nullptr) {
    setInvalid("bad insert, positive size for NULL data");
    return false;
  }
  const size_t length = static_cast<size_t>(n);
  unsigned char* block = static_cast<unsigned char*>(std::malloc(length + 1));
  if (block == nullptr) {
    setInvalid("malloc failure during insert");
    return false;
  }
  // Copied before the old buffer goes, so inserting an object's own bytes
  // is safe.
  std::memcpy(block, bytes, length);
  adopt(n, block);
  return true;
}

bool XBINOB::insert(const XBINOB& other) { return insert(other.size(), other.data()); }

bool XBINOB::insertHex(const std::string& hex) {
  clear();
  if (hex.size() % 2 != 0) setInvalid("invalid length for Hex input");
  unsigned char* bytes = nullptr;
  int length = 0;
  if (!XENCODE::hexToBin(hex, &bytes, &length)) {
    std::free(bytes);
    setInvalid("insertHex, internal failure in XENCODE::hexToBin");
    return false;
  }
  adopt(length, bytes);
  return true;
}

bool XBINOB::insertBase64(const std::string& b64) {
  clear();
  unsigned char* bytes = nullptr;
  int length = 0;
  if (!XENCODE::b64ToBin(b64, &bytes, &length)) {
    // Some decoding failures still hand out the partial output.
    std::free(bytes);
    setInvalid("insertBase64, internal failure in XENCODE::b64ToBin");
    return false;
  }
  adopt(length, bytes);
  return true;
}

bool XBINOB::insertFile(FILE* f) {
  if (f == nullptr) {
    setInvalid("insertFile, NULL file pointer");
    return false;
  }
  unsigned char* block = nullptr;
  size_t count = 0;
  switch (readWhole(f, kMaxLength, &block, &count)) {
    case FileRead::kEnd:
      adopt(static_cast<int>(count), block);
      return isValid();
    case FileRead::kTooLarge:
      setInvalid("insertFile, input too large");
      return false;
    case FileRead::kNoMemory:
      // The first block, or a larger one.
      setInvalid(count == 0 ? "malloc failure" : "realloc failure");
      return false;
    default:
      // A read error ends the reading as the end of the file would; a
      // truncated read must not pass for the whole content.
      setInvalid("insertFile, read error");
      return false;
  }
}

bool XBINOB::makePrivate() {
  if (buffer_ == nullptr) {
    buffer_ = new XBV();
    return true;
  }
  if (buffer_->getRefCount() <= 1) return true;
  XBV* copy = new XBV(buffer_);
  if (copy->size() != buffer_->size()) {
    delete copy;
    return false;
  }
  XBV::relinquish(&buffer_);
  buffer_ = copy;
  return true;
}

bool XBINOB::append(int n, const unsigned char* bytes) {
  if (!isValid()) return false;
  if (n < 0 || bytes == nullptr) {
    setInvalid("Invalid input data");
    return false;
  }
  if (n == 0) return isValid();
  // Refused before any copy on write: growth past the int range is
  // impossible, so there is no point copying a large shared buffer first.
  if (static_cast<size_t>(n) > kMaxLength - static_cast<size_t>(size())) {
    setInvalid("append failure");
    return false;
  }
  // A private copy leaves the shared buffer, and so bytes that point into
  // it, alive in the other holders; bytes inside a private buffer are
  // handled by XBV::append.
  if (!makePrivate() || !buffer_->append(n, bytes)) setInvalid("append failure");
  return isValid();
}

bool XBINOB::append(const XBINOB& other) {
  // An object without bytes has a null data pointer, which the byte form
  // refuses as bad input; there is simply nothing to add.
  if (other.empty()) return isValid();
  return append(other.size(), other.data());
}

bool XBINOB::overwriteSegment(const unsigned char* bytes, int pos, int n) {
  if (pos < 0 || bytes == nullptr || n <= 0) return false;
  if (static_cast<size_t>(pos) + static_cast<size_t>(n) > static_cast<size_t>(size())) return false;
  if (!makePrivate() || !buffer_->overwriteSegment(bytes, pos, n)) {
    setInvalid("overwriteSegment faiilure");
  }
  return isValid();
}

bool XBINOB::isEqual(const XBINOB& other) const { return XBV::equivalent(buffer_, other.buffer_); }

// ---- XBINOB: conversions out ---------------------------------------------------

bool XBINOB::extract(int* n, unsigned char** bytes) const {
  if (n == nullptr || bytes == nullptr) return false;
  *n = -1;
  *bytes = nullptr;
  if (!isValid()) return false;
  if (empty()) {
    *n = 0;
    return true;
  }
  const size_t length = static_cast<size_t>(size());
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(length));
  if (copy == nullptr) return false;
  std::memcpy(copy, data(), length);
  *bytes = copy;
  *n = size();
  return true;
}

std::string XBINOB::extractHex() const {
  if (!isValid()) {
    setCaveat("extractHex, not possible with invalid data");
    return "!";
  }
  if (empty()) return "";
  std::string hex;
  if (!XENCODE::binToHex(data(), size(), &hex)) {
    setInvalid("extractHex, internal failure in binToHex");
    return "!";
  }
  return hex;
}

std::string XBINOB::extractBase64() const {
  if (!isValid()) {
    setCaveat("extractBase64, not possible with invalid data");
    return "!";
  }
  if (empty()) return "";
  std::string b64;
  if (!XENCODE::binToB64(data(), size(), &b64)) {
    setInvalid("extractBase64, internal failure in XENCODE::binToB64");
    return "";
  }
  return b64;
}

bool XBINOB::extractFile(FILE* f) const {
  if (f == nullptr) return false;
  if (empty()) return true;
  const size_t length = static_cast<size_t>(size());
  return std::fwrite(data(), 1, length, f) == length;
}
