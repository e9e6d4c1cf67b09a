// DIGEST_THREAD: the MD5 of one byte stream computed on a thread of its own,
// while the thread that owns the stream goes on writing (or reading) it.
// MD5 is serial, so each stream of a run that is hashed beside its work has
// one of these, and one thread serves the stream from start to end.
//
// Pieces are handed over in stream order and hashed in that order:
//   - a lent piece stays its owner's: its bytes must stay as they are until
//     the digest thread calls the piece's `returned` function, once it has
//     hashed them (so a buffer goes back to its pool only when both writing
//     and hashing are done with it), or until settle() or restart() returns;
//   - a copied piece (a header, a piece of a stream that is worked in small
//     pieces) is copied at once; copies waiting to be hashed are held to
//     kCopyBudget bytes, beyond which the caller waits, and their buffers
//     are used again for later copies (a stream copied in pieces costs no
//     allocation a piece).
// A digest that is no longer wanted (a failed download, a block that moves)
// is abandoned by restart() or destruction: what waits is dropped and the
// piece being hashed stops within a megabyte. When no thread can be started
// the pieces are hashed at once on the caller's thread, with the same result;
// so is a piece that finds no memory to be queued or copied, once the pieces
// before it are hashed: a stream handed over when memory is short is hashed
// whole and in order, slower, never lost. The thread itself allocates
// nothing.
//
// Threads: one owning thread calls every member; the digest thread touches
// the queue only under the lock and the running digest only while it hashes
// a piece, and calls `returned` functions on its own thread. Ownership: the
// object owns the running digest and the copies, and its thread, which
// finish (or destruction) ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "file_reader.h"
#include "work_thread.h"
#include "xmd5.h"

class DIGEST_THREAD {
 public:
  static constexpr size_t kCopyBudget = size_t(4) << 20;

  DIGEST_THREAD() = default;
  // Abandons what is not hashed yet and ends the thread.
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
  // Waits until every piece handed over is hashed: the digest so far (a
  // copy of the running state, as XMD5 copies). The thread goes on.
  XMD5 settle();
  // Drops every piece not hashed yet and goes on from the running digest
  // given, with the thread it has.
  void restart(const XMD5& running);
  // settle(), and ends the thread.
  XMD5 finish();

 private:
  struct Piece {
    const unsigned char* bytes;
    size_t length;
    std::function<void()> returned;  // may be empty
    std::vector<unsigned char> copied;
    bool isCopy;
  };

  void run();
  // Waits until nothing is waiting or being hashed.
  void waitIdle(std::unique_lock<std::mutex>* hold);
  // Drops what waits and stops the piece being hashed.
  void abandon();

  XMD5 digest_;
  WORK_THREAD thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> waiting_;
  size_t copied_bytes_ = 0;  // bytes of copies in waiting_
  std::vector<std::vector<unsigned char>> spare_;  // copy buffers hashed, for reuse
  bool hashing_ = false;  // the thread holds a piece outside the lock
  std::atomic<bool> abandoning_{false};
  bool threaded_ = false;
  bool ending_ = false;
};

// The one digest of a stream read to its end: adds the bytes from the
// stream's position on to *digest (*total counts them), each block hashed on
// a DIGEST_THREAD while the next is read. The two blocks are the caller's
// spare memory when it lends enough (spareSize bytes at spare, free for the
// call), else the function's own, small ones when memory is short.
// kReadError leaves *digest as it was: the bytes before a failed read are
// not the stream's. kNoMemory when not even small blocks can be had.
FileRead digestStream(FILE* stream, XMD5* digest, long long* total,
                      unsigned char* spare = nullptr, size_t spareSize = 0);
