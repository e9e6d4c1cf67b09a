#include "xaes_decryption.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr size_t kBlock = XAES::kBlockSize;
// One cipher call takes an int's worth of bytes; pieces stay well below.
constexpr size_t kLargestRun = static_cast<size_t>(INT_MAX) / kBlock * kBlock;

}  // namespace

XAES_DECRYPTION::XAES_DECRYPTION()
    : cipher_(nullptr),
      remaining_(0),
      chain_left_(0),
      tail_length_(0),
      short_layout_(false),
      vector_taken_(0),
      previous_(),
      held_(),
      held_length_(0) {}

bool XAES_DECRYPTION::fail(const char* caveat) {
  if (cipher_ != nullptr) cipher_->caveat(caveat);
  cipher_ = nullptr;
  remaining_ = 0;
  return false;
}

bool XAES_DECRYPTION::start(XAES* cipher, uint64_t blobLength) {
  *this = XAES_DECRYPTION();
  cipher_ = cipher;
  if (cipher == nullptr) return false;
  if (!cipher->isValid()) return fail("decrypt, object not valid");
  if (blobLength < kBlock) return fail("decrypt, encrypted stream is too short");
  remaining_ = blobLength;
  short_layout_ = blobLength < 2 * kBlock;
  if (!short_layout_) {
    // As XAES::decrypt reads it: whole blocks after V, except that with a
    // partial last block the last whole one (Z) and the bytes after it are
    // the stolen tail.
    const uint64_t body = blobLength - kBlock;
    const size_t r = static_cast<size_t>(body % kBlock);
    tail_length_ = r == 0 ? 0 : kBlock + r;
    chain_left_ = body - tail_length_;
  }
  return true;
}

bool XAES_DECRYPTION::update(const unsigned char* in, size_t n, unsigned char* out,
                             size_t* produced) {
  *produced = 0;
  if (cipher_ == nullptr) return false;
  if (n > remaining_) return fail("decrypt, more bytes than the blob holds");
  remaining_ -= n;

  if (short_layout_) {
    memcpy(held_ + held_length_, in, n);
    held_length_ += n;
    if (remaining_ > 0) return true;
    if (!cipher_->decryptShort(held_, static_cast<int>(held_length_), out)) {
      return fail("decrypt, cipher failure");
    }
    *produced = held_length_ - kBlock;
    return true;
  }

  if (vector_taken_ < kBlock) {
    const size_t take = std::min(n, kBlock - vector_taken_);
    memcpy(previous_ + vector_taken_, in, take);
    vector_taken_ += take;
    in += take;
    n -= take;
  }

  while (n > 0 && chain_left_ > 0) {
    const size_t chain = static_cast<size_t>(std::min<uint64_t>(n, chain_left_));
    if (held_length_ > 0 || chain < kBlock) {
      // Complete the held block from the input before anything else.
      const size_t take = std::min(chain, kBlock - held_length_);
      memcpy(held_ + held_length_, in, take);
      held_length_ += take;
      in += take;
      n -= take;
      chain_left_ -= take;
      if (held_length_ < kBlock) break;
      if (!cipher_->unchainBlocks(previous_, held_, 1, out + *produced)) {
        return fail("decrypt, cipher failure");
      }
      memcpy(previous_, held_, kBlock);
      *produced += kBlock;
      held_length_ = 0;
      continue;
    }
    const size_t run = std::min(chain / kBlock * kBlock, kLargestRun);
    if (!cipher_->unchainBlocks(previous_, in, run / kBlock, out + *produced)) {
      return fail("decrypt, cipher failure");
    }
    memcpy(previous_, in + run - kBlock, kBlock);
    *produced += run;
    in += run;
    n -= run;
    chain_left_ -= run;
  }

  // What is left belongs to the tail: the CBC run ends on a block boundary,
  // so nothing else is held once it is through.
  memcpy(held_ + held_length_, in, n);
  held_length_ += n;
  if (remaining_ == 0 && tail_length_ > 0) {
    if (!cipher_->decryptBody(previous_, held_, tail_length_, out + *produced)) {
      return fail("decrypt, cipher failure");
    }
    *produced += tail_length_;
  }
  if (remaining_ == 0) cipher_ = nullptr;
  return true;
}
