/*
 * Manages one malloc'd block that grows by at least step_ per enlargement and keeps kSlack free
 * bytes past its contents. Bytes arrive either through put or through room followed by took, and
 * both hand the new bytes to the digest thread. digest_from_ marks where the undigested bytes
 * start. Before realloc can move the block, the running digest is settled. release trims the block
 * to used_ and gives up ownership.
 */
#include "growing_block.h"

GrowingBlock::~GrowingBlock() {
  digesting_.restart(XMD5());  // before the bytes it reads go
  free(bytes_);
}

bool GrowingBlock::reserve(size_t capacity, size_t step) {
  step_ = step;
  // step_ is stored even when the kept block is large enough, so the next enlargement uses the new
  // step.
  if (bytes_ != nullptr && capacity <= capacity_) return true;
  // Nothing held needs keeping: a fresh block spares realloc's copy.
  digestInto(digest_);
  free(bytes_);
  bytes_ = static_cast<unsigned char*>(malloc(capacity + kSlack));
  // When malloc fails, capacity_ is 0 and bytes_ is null, so room offers nothing and ensure tries
  // realloc from null.
  capacity_ = bytes_ == nullptr ? 0 : capacity;
  return bytes_ != nullptr;
}

void GrowingBlock::reset() {
  digestInto(nullptr);
  used_ = 0;
  wanted_ = 0;
  refused_ = false;
}

bool GrowingBlock::ensure(size_t needed) {
  if (needed <= capacity_) return true;
  // Example: capacity 1000 and step 100; needing 1050 asks for 1100, and needing 1500 asks for
  // 1500.
  wanted_ = needed > capacity_ + step_ ? needed : capacity_ + step_;
  // The block may move: the digest of the bytes so far is settled first.
  if (digest_ != nullptr) settleDigest();
  unsigned char* grown = static_cast<unsigned char*>(realloc(bytes_, wanted_ + kSlack));
  // When realloc fails, the old block and capacity stay as they were, and wanted_ records what was
  // asked for.
  if (grown == nullptr) return false;
  bytes_ = grown;
  capacity_ = wanted_;
  return true;
}

void GrowingBlock::digestInto(XMD5* digest) {
  digest_ = digest;
  digesting_.restart(digest == nullptr ? XMD5() : *digest);
  if (digest != nullptr) digesting_.start();
  digest_from_ = used_;
}

void GrowingBlock::settleDigest() {
  if (digest_ != nullptr) *digest_ = digesting_.settle();
}

void GrowingBlock::digestMade() {
  if (digest_ == nullptr) return;
  digesting_.lend(bytes_ + digest_from_, used_ - digest_from_, nullptr);
  digest_from_ = used_;
}

bool GrowingBlock::put(const unsigned char* bytes, size_t n) {
  // The room asked for includes kSlack beyond the new bytes, so kSlack bytes always stay free.
  // Once one put fails, every later put fails too.
  if (refused_ || !ensure(used_ + n + kSlack)) {
    refused_ = true;
    return false;
  }
  append(bytes, n);
  digestMade();
  return true;
}

unsigned char* GrowingBlock::room(size_t* n) {
  *n = refused_ || bytes_ == nullptr || capacity_ <= used_ + kSlack ? 0
                                                                     : capacity_ - used_ - kSlack;
  return *n == 0 ? nullptr : bytes_ + used_;
}

void GrowingBlock::took(size_t n) {
  used_ += n;
  digestMade();
}

bool GrowingBlock::release(unsigned char** out) {
  digestInto(nullptr);
  unsigned char* block = bytes_;
  bytes_ = nullptr;
  capacity_ = 0;
  // When nothing is held, the block is freed and the caller gets null with success.
  if (used_ == 0) {
    free(block);
    *out = nullptr;
    return true;
  }
  // Trimming to used_ drops the slack and the growth room. If realloc fails, the block is freed,
  // so the caller never gets a partial block.
  unsigned char* trimmed = static_cast<unsigned char*>(realloc(block, used_));
  if (trimmed == nullptr) free(block);
  *out = trimmed;
  return trimmed != nullptr;
}
