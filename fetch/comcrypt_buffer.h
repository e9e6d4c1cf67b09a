// ComcryptBuffer: the growing output block of COMCRYPT::pack and unpack, and
// the sink into which a chunk body is decoded.
//
// It grows by at least a fixed step per enlargement, so a container is
// built with few reallocations, and it is trimmed to its contents when it
// is handed out. As a sink it can keep a running digest of what it is given.
// It owns its malloc'd block until release().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "chunk_sink.h"
#include "xmd5.h"

class ComcryptBuffer : public CHUNK_SINK {
 public:
  // Spare bytes kept beyond the capacity, as the layout's writers always
  // allocated them.
  static constexpr size_t kSlack = 5;

  ComcryptBuffer() = default;
  ~ComcryptBuffer() override { free(bytes_); }
  ComcryptBuffer(const ComcryptBuffer&) = delete;
  ComcryptBuffer& operator=(const ComcryptBuffer&) = delete;

  // The first block, and the least growth of every enlargement; false when
  // the block cannot be had.
  bool reserve(size_t capacity, size_t step) {
    bytes_ = static_cast<unsigned char*>(malloc(capacity + kSlack));
    capacity_ = capacity;
    step_ = step;
    return bytes_ != nullptr;
  }
  // Room for `needed` bytes in all; false when the block cannot grow (the
  // old one stays, and wanted() tells the capacity asked for).
  bool ensure(size_t needed) {
    if (needed <= capacity_) return true;
    wanted_ = needed > capacity_ + step_ ? needed : capacity_ + step_;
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
  // Every piece given from now on also goes to the digest.
  void digestInto(XMD5* digest) { digest_ = digest; }
  // The sink: grows as needed, then appends. Once a piece could not be kept
  // the buffer takes nothing more.
  bool put(const unsigned char* bytes, size_t n) override {
    if (refused_ || !ensure(used_ + n + kSlack)) {
      refused_ = true;
      return false;
    }
    append(bytes, n);
    if (digest_ != nullptr) digest_->addChunk(bytes, static_cast<int>(n));
    return true;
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
  size_t wanted() const { return wanted_; }
  bool refused() const { return refused_; }

 private:
  unsigned char* bytes_ = nullptr;
  size_t capacity_ = 0;
  size_t step_ = 0;
  size_t used_ = 0;
  size_t wanted_ = 0;
  XMD5* digest_ = nullptr;
  bool refused_ = false;
};
