// XAES_DECRYPTION: one XAES blob decrypted as its bytes arrive, so that a
// blob larger than the memory a program wants to spend on it (a packed file
// read from disk, a chunk body worked in pieces) never has to be held whole.
//
// The blob's length must be known before its first byte: it tells where the
// plain CBC blocks end and where the possibly stolen tail begins (the last
// whole block and the 1..15 bytes after it). Only that tail, an incomplete
// block and the previous ciphertext block are held back, never more than 47
// bytes; every other block is decrypted as soon as it is complete. The
// plaintext is byte for byte what XAES::decrypt gives for the whole blob.
//
// The cipher is borrowed, not owned, and must outlive the decryption; the
// object itself holds no heap memory and no state shared with anything else,
// so one decryption per thread can run on its own cipher. Failures are
// recorded on the cipher as caveats with XAES::decrypt's texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xaes.h"

class XAES_DECRYPTION {
 public:
  // A call may write this many bytes more than it was given.
  static constexpr size_t kExtraOutput = 2 * XAES::kBlockSize;

  XAES_DECRYPTION();

  // Begins a blob of blobLength bytes. False, with a caveat on the cipher,
  // for an invalid cipher or a blob under 16 bytes.
  bool start(XAES* cipher, uint64_t blobLength);
  // Takes the next n bytes of the blob (at most what is left of it) and
  // writes the plaintext they complete to out, which has room for
  // n + kExtraOutput bytes; *produced receives the count. The call that
  // takes the blob's last byte writes the rest of the plaintext. False when
  // no blob was started, for more bytes than are left, or when the cipher
  // fails; the decryption is then over.
  bool update(const unsigned char* in, size_t n, unsigned char* out, size_t* produced);

  // Blob bytes still to come.
  uint64_t remaining() const { return remaining_; }

 private:
  bool fail(const char* caveat);

  XAES* cipher_;
  uint64_t remaining_;
  // Bytes of the CBC run (after the vector, before the tail) not yet taken.
  uint64_t chain_left_;
  size_t tail_length_;     // 16 + r when the last block is partial, else 0
  bool short_layout_;      // a plaintext under 16 bytes: the blob is held whole
  size_t vector_taken_;
  unsigned char previous_[XAES::kBlockSize];  // V, then the last ciphertext block
  unsigned char held_[2 * XAES::kBlockSize];  // an incomplete block, the tail or a short blob
  size_t held_length_;
};
