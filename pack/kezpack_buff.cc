/*
 * Implements Buff's empty and full rules over a single malloc'd block: grab and adopt fill only an
 * empty buffer, and drop frees only a full one. After freeing, drop calls init to forget the
 * pointer so the buffer is empty again.
 */
#include "kezpack_buff.h"

#include <cstdlib>
#include <cstring>

namespace KEZPACK {

namespace {
const char kGrabRefused[] = "internal error [kezpack:1222]";
}

Buff::Buff() : length_(0), bytes_(nullptr) {}

Buff::~Buff() { drop(); }

void Buff::init() {
  length_ = 0;
  bytes_ = nullptr;
}

std::string Buff::test() const {
  if (length_ > 0 && bytes_ == nullptr) return "bad data";
  return "";
}

bool Buff::cangrab() const { return length_ == 0 && bytes_ == nullptr; }

std::string Buff::grab(uint64_t n) {
  if (!cangrab()) return kGrabRefused;
  if (n == 0) return "";
  // malloc takes a size_t, so a length above SIZE_MAX is refused rather than cut short by the
  // cast.
  if (n > SIZE_MAX) return "out of memory";
  void* block = malloc(static_cast<size_t>(n));
  if (block == nullptr) return "out of memory";
  bytes_ = static_cast<unsigned char*>(block);
  length_ = n;
  return "";
}

bool Buff::candrop() const { return length_ > 0 && bytes_ != nullptr; }

std::string Buff::drop() {
  if (candrop()) {
    free(bytes_);
    init();
  }
  return "";
}

std::string Buff::copyfrom(const Buff& other) {
  std::string error = grab(other.length_);
  if (!error.empty()) return error;
  // An empty source leaves this buffer empty: grab(0) allocates nothing and the copy is skipped.
  if (length_ > 0) memcpy(bytes_, other.bytes_, static_cast<size_t>(length_));
  return "";
}

std::string Buff::adopt(unsigned char* bytes, uint64_t n) {
  if (!cangrab()) return kGrabRefused;
  // A zero-length block is freed at once so the buffer stays empty; free does nothing with a null
  // block.
  if (n == 0) {
    free(bytes);
    return "";
  }
  if (bytes == nullptr) return "bad data";
  bytes_ = bytes;
  length_ = n;
  return "";
}

}  // namespace KEZPACK
