// KEZPACK::Buff: one owned, malloc'd byte block with strict fill and empty
// rules, the unit in which a chunk moves through the chunker.
//
// A buffer is empty (length 0, no bytes), full (length > 0 and bytes) or bad
// (length > 0 and no bytes). It can be filled only when empty and is freed
// only when full, so a chunk can never be overwritten or leaked by a step
// that runs out of order. The buffer owns its block and frees it when it is
// dropped or destroyed; it cannot be copied.
#pragma once

#include <cstdint>
#include <string>

namespace KEZPACK {

class Buff {
 public:
  Buff();
  ~Buff();
  Buff(const Buff&) = delete;
  Buff& operator=(const Buff&) = delete;

  // Forgets the block without freeing it.
  void init();
  // "bad data" for a bad buffer, else "".
  std::string test() const;
  bool cangrab() const;
  // Allocates n bytes into an empty buffer (n = 0 allocates nothing).
  std::string grab(uint64_t n);
  bool candrop() const;
  // Frees a full buffer and makes it empty; leaves any other as it is.
  std::string drop();
  // Fills this empty buffer with a copy of the other's bytes.
  std::string copyfrom(const Buff& other);
  // Takes over a malloc'd block of n bytes that a cipher or compressor
  // handed out, so that results need no second copy. With n = 0 the block
  // (if any) is freed and the buffer stays empty. On refusal (the buffer is
  // not empty, or n > 0 with no block) the caller keeps the block.
  std::string adopt(unsigned char* bytes, uint64_t n);

  uint64_t length() const { return length_; }
  unsigned char* bytes() const { return bytes_; }

 private:
  uint64_t length_;
  unsigned char* bytes_;
};

}  // namespace KEZPACK
