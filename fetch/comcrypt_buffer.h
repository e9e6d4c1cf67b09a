// ComcryptBuffer: the growing output block of COMCRYPT::pack and unpack.
//
// It grows by at least a fixed step per enlargement, so a container is
// built with few reallocations, and it is trimmed to its contents when it
// is handed out. It owns its malloc'd block until release().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

class ComcryptBuffer {
 public:
  // Spare bytes kept beyond the capacity, as the layout's writers always
  // allocated them.
  static constexpr size_t kSlack = 5;

  ComcryptBuffer() = default;
  ~ComcryptBuffer() { free(bytes_); }
  ComcryptBuffer(const ComcryptBuffer&) = delete;
  ComcryptBuffer& operator=(const ComcryptBuffer&) = delete;

  // The first block; false when it cannot be had.
  bool reserve(size_t capacity) {
    bytes_ = static_cast<unsigned char*>(malloc(capacity + kSlack));
    capacity_ = capacity;
    return bytes_ != nullptr;
  }
  // Room for `needed` bytes in all, growing to at least capacity + step;
  // false when the block cannot grow (the old one stays). wanted() then
  // tells the capacity asked for.
  bool ensure(size_t needed, size_t step) {
    if (needed <= capacity_) return true;
    wanted_ = needed > capacity_ + step ? needed : capacity_ + step;
    unsigned char* grown = static_cast<unsigned char*>(realloc(bytes_, wanted_ + kSlack));
    if (grown == nullptr) return false;
    bytes_ = grown;
    capacity_ = wanted_;
    return true;
  }
  // Appends n bytes; the caller has ensured the room.
  void append(const void* bytes, size_t n) {
    if (n == 0) return;
    memcpy(bytes_ + used_, bytes, n);
    used_ += n;
  }
  // Cut to the bytes used and handed to the caller (null for none); false
  // when the cut fails, which frees the block.
  bool release(unsigned char** out) {
    unsigned char* block = bytes_;
    bytes_ = nullptr;
    if (used_ == 0) {
      free(block);
      *out = nullptr;
      return true;
    }
    unsigned char* trimmed = static_cast<unsigned char*>(realloc(block, used_));
    if (trimmed == nullptr) free(block);
    *out = trimmed;
    return trimmed != nullptr;
  }

  size_t used() const { return used_; }
  size_t capacity() const { return capacity_; }
  size_t wanted() const { return wanted_; }

 private:
  unsigned char* bytes_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t wanted_ = 0;
};
