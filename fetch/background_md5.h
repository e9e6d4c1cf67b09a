// BACKGROUND_MD5: a running MD5 over bytes in memory, computed on a thread
// of its own while the caller goes on with other work on the same bytes
// (decoding them, writing them to a file): the caller says how far the
// bytes are ready (extendTo) and takes the digest when it needs it
// (finish). Reading the bytes side by side with the caller is safe because
// neither changes them.
//
// The bytes from base up to the end announced must stay in place and
// unchanged until finish() returns or the object is destroyed. When no
// thread can be started, finish() digests the bytes itself: the result is
// the same, only later. One caller thread uses the object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "xmd5.h"

class BACKGROUND_MD5 {
 public:
  // Continues the running digest start over the bytes at base.
  BACKGROUND_MD5(const unsigned char* base, const XMD5& start);
  // Stops the thread without waiting for the rest of the bytes.
  ~BACKGROUND_MD5();
  BACKGROUND_MD5(const BACKGROUND_MD5&) = delete;
  BACKGROUND_MD5& operator=(const BACKGROUND_MD5&) = delete;

  // The bytes base[0, end) are ready; end never moves back.
  void extendTo(size_t end);
  // The running digest once every byte announced has been added; the
  // object is spent afterwards.
  XMD5 finish();

 private:
  void work();
  // Adds base[from, to) to the digest in pieces that its int lengths can
  // count; the worker (stoppable) stops early when told to. Returns how far
  // it came.
  size_t add(size_t from, size_t to, bool stoppable);

  const unsigned char* base_;
  XMD5 digest_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t announced_ = 0;  // guarded by lock_
  size_t digested_ = 0;   // the worker's own until it has been joined
  bool finishing_ = false;  // guarded by lock_
  bool stopping_ = false;   // guarded by lock_
  std::thread worker_;
};
