// KEZPACK::ThreadedOutput: the output of a threaded run, written in order by
// the calling thread, counted, and hashed on a DIGEST_THREAD beside it. The
// stream is the caller's; the output owns its digest thread. Only the
// calling thread uses it. Internal to the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "digest_thread.h"
#include "xmd5.h"

namespace KEZPACK {

class Chunker;

class ThreadedOutput {
 public:
  explicit ThreadedOutput(FILE* stream) : stream_(stream) { digest_.start(); }
  // Writes n bytes: false when the write fails. The digest borrows the
  // bytes until it calls returned (at once when n is 0).
  bool lend(const unsigned char* bytes, size_t n, std::function<void()> returned);
  // Writes n bytes, which the digest copies.
  bool copy(const unsigned char* bytes, size_t n);
  uint64_t count() const { return count_; }
  // Waits until every byte is hashed (and every lent piece returned).
  void finish() { digest_state_ = digest_.finish(); }
  // After finish: the bytes written and their digest, to the chunker.
  void handTo(Chunker* chunker) const;

 private:
  bool write(const unsigned char* bytes, size_t n);

  FILE* stream_;
  uint64_t count_ = 0;
  DIGEST_THREAD digest_;
  XMD5 digest_state_;
};

}  // namespace KEZPACK
