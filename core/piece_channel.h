// PIECE_CHANNEL: a bounded queue of byte pieces from one producing thread
// to one consuming thread, one stream at a time: a few buffers, made once,
// that the producer fills and the consumer empties in turn, so that a
// stream of any length passes through with no memory made once it runs
// (beside ORDERED_WORK, which hands on whole jobs).
//
//   producer  begin() a stream (waits until the consumer is done with the
//             last), take() a buffer, fill it, push() its length; close()
//             the stream, ok or with why it stopped short;
//   consumer  pop() the next piece (waits for it; false at the stream's
//             end, then failure()), giveBack() its buffer once used;
//             done() once the stream is worked.
// abandon() ends the channel for good (a run that stops): the producer's
// waits give up from then on.
//
// Threads: every call takes the channel's lock; a buffer belongs to the
// producer from take() to push(), then to the consumer until giveBack().
// Ownership: the channel owns its buffers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "status.h"

class PIECE_CHANNEL {
 public:
  static constexpr size_t kPieces = 4;

  explicit PIECE_CHANNEL(size_t pieceSize) : piece_size_(pieceSize) {}
  PIECE_CHANNEL(const PIECE_CHANNEL&) = delete;
  PIECE_CHANNEL& operator=(const PIECE_CHANNEL&) = delete;

  size_t pieceSize() const { return piece_size_; }

  // Makes the buffers; throws std::bad_alloc.
  void prepare() {
    for (std::unique_ptr<unsigned char[]>& buffer : buffers_) {
      buffer.reset(new unsigned char[piece_size_]);
    }
  }

  // Producer: begins a stream, once the consumer is done with the last one;
  // false once the channel is abandoned.
  bool begin() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return abandoned_ || idle_; });
    if (abandoned_) return false;
    idle_ = false;
    closed_ = false;
    failure_ = Status();
    return true;
  }
  // Producer: a buffer of pieceSize() bytes to fill; null once abandoned.
  unsigned char* take() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return abandoned_ || used_ < kPieces; });
    if (abandoned_) return nullptr;
    ++used_;
    return buffers_[fill_at_].get();
  }
  // Producer: the buffer taken holds the stream's next n bytes.
  void push(size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    lengths_[fill_at_] = n;
    fill_at_ = (fill_at_ + 1) % kPieces;
    ++filled_;
    changed_.notify_all();
  }
  // Producer: no more pieces of the stream; failure is ok or why it
  // stopped short.
  void close(const Status& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    failure_ = failure;
    changed_.notify_all();
  }
  // Consumer: the stream's next piece, or false at its end (then failure()).
  bool pop(const unsigned char** bytes, size_t* n) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return closed_ || filled_ > 0; });
    if (filled_ == 0) return false;
    *bytes = buffers_[empty_at_].get();
    *n = lengths_[empty_at_];
    --filled_;
    return true;
  }
  // Consumer: the piece popped is used; its buffer goes back.
  void giveBack() {
    std::lock_guard<std::mutex> hold(lock_);
    empty_at_ = (empty_at_ + 1) % kPieces;
    --used_;
    changed_.notify_all();
  }
  // Consumer: the stream is worked; the producer may begin the next.
  void done() {
    std::lock_guard<std::mutex> hold(lock_);
    idle_ = true;
    changed_.notify_all();
  }
  Status failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
  }
  void abandon() {
    std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
    changed_.notify_all();
  }

 private:
  const size_t piece_size_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::unique_ptr<unsigned char[]> buffers_[kPieces];
  size_t lengths_[kPieces] = {};
  size_t fill_at_ = 0;   // the buffer the producer fills next
  size_t empty_at_ = 0;  // the buffer the consumer takes next
  size_t used_ = 0;      // taken by the producer and not yet given back
  size_t filled_ = 0;    // pushed and not yet popped
  Status failure_;
  bool idle_ = true;
  bool closed_ = false;
  bool abandoned_ = false;
};
