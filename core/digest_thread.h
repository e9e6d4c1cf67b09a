// DIGEST_THREAD: the MD5 of one byte stream computed on a thread of its own,
// while the thread that owns the stream goes on writing (or reading) it.
// MD5 is serial, so each stream of a run that is hashed beside its work has
// one of these.
//
// Pieces are handed over in stream order and hashed in that order:
//   - a lent piece stays its owner's: its bytes must stay as they are until
//     the digest thread calls the piece's `returned` function, once it has
//     hashed them (so a buffer goes back to its pool only when both writing
//     and hashing are done with it);
//   - a copied piece (a header, a piece of a stream that is worked in small
//     pieces) is copied at once; copies waiting to be hashed are held to
//     kCopyBudget bytes, beyond which the caller waits, and their buffers
//     are used again for later copies (a stream copied in pieces costs no
//     allocation a piece).
// When no thread can be started the pieces are hashed at once on the
// caller's thread, with the same result.
//
// Threads: one owning thread calls start, lend, copy and finish; the digest
// thread touches the queue only under the lock and the running digest only
// between start and finish, and calls `returned` functions on its own
// thread. Ownership: the object owns the running digest and the copies, and
// its thread, which finish (or destruction) ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "work_thread.h"
#include "xmd5.h"

class DIGEST_THREAD {
 public:
  static constexpr size_t kCopyBudget = size_t(4) << 20;

  DIGEST_THREAD() = default;
  ~DIGEST_THREAD();
  DIGEST_THREAD(const DIGEST_THREAD&) = delete;
  DIGEST_THREAD& operator=(const DIGEST_THREAD&) = delete;

  // Starts the digest thread; false when none can be had (pieces are then
  // hashed on the caller's thread).
  bool start();
  // The next n bytes of the stream, lent until returned() is called.
  void lend(const unsigned char* bytes, size_t n, std::function<void()> returned);
  // The next n bytes of the stream, copied.
  void copy(const unsigned char* bytes, size_t n);
  // Waits until every piece is hashed and ends the thread: the digest of the
  // whole stream (a copy of the running state, as XMD5 copies).
  XMD5 finish();

  // Adds n bytes to digest, in pieces of the int lengths XMD5 takes.
  static void addTo(XMD5* digest, const unsigned char* bytes, uint64_t n);

 private:
  struct Piece {
    const unsigned char* bytes;
    size_t length;
    std::function<void()> returned;  // empty for a copy
    std::vector<unsigned char> copied;
  };

  void run();

  XMD5 digest_;
  WORK_THREAD thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> waiting_;
  size_t copied_bytes_ = 0;  // bytes of copies in waiting_
  std::vector<std::vector<unsigned char>> spare_;  // copy buffers hashed, for reuse
  bool threaded_ = false;
  bool ending_ = false;
};
