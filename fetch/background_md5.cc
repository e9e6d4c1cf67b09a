#include "background_md5.h"

#include <algorithm>
#include <system_error>

#include "staged_cleanup.h"

namespace {

// Bytes added between two looks at whether the worker should stop.
constexpr size_t kPiece = size_t{1} << 20;

}  // namespace

BACKGROUND_MD5::BACKGROUND_MD5(const unsigned char* base, const XMD5& start)
    : base_(base), digest_(start) {
  try {
    // The worker inherits the mask: the clean-up handler never runs on it.
    staged_cleanup::SignalBlock block;
    worker_ = std::thread(&BACKGROUND_MD5::work, this);
  } catch (const std::system_error&) {
    // No thread: finish() does the work.
  }
}

BACKGROUND_MD5::~BACKGROUND_MD5() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void BACKGROUND_MD5::extendTo(size_t end) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    announced_ = std::max(announced_, end);
  }
  changed_.notify_one();
}

XMD5 BACKGROUND_MD5::finish() {
  size_t end = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    finishing_ = true;
    end = announced_;
  }
  changed_.notify_one();
  if (worker_.joinable()) worker_.join();
  add(digested_, end, false);  // all of it when there was no thread, else nothing
  digested_ = end;
  return digest_;
}

void BACKGROUND_MD5::work() {
  for (;;) {
    size_t end = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return stopping_ || finishing_ || announced_ > digested_; });
      if (stopping_) return;
      if (finishing_ && announced_ == digested_) return;
      end = announced_;
    }
    digested_ = add(digested_, end, true);
    if (digested_ < end) return;  // told to stop
  }
}

size_t BACKGROUND_MD5::add(size_t from, size_t to, bool stoppable) {
  while (from < to) {
    const size_t piece = std::min(to - from, kPiece);
    digest_.addChunk(base_ + from, static_cast<int>(piece));
    from += piece;
    if (stoppable && from < to) {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) break;
    }
  }
  return from;
}
