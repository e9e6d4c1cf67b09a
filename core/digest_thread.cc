#include "digest_thread.h"

#include <memory>
#include <new>

namespace {

// Copy buffers kept for reuse: enough for a stream copied in pieces of a
// few hundred KB with the budget's worth waiting. A buffer larger than the
// budget is not kept, so idle copies hold at most kSparesKept * kCopyBudget
// bytes.
constexpr size_t kSparesKept = 16;
// Bytes hashed between two looks at whether the digest is abandoned.
constexpr size_t kAbandonCheck = size_t{1} << 20;

// digestStream's two blocks, and the small ones it falls back to when memory
// is short (a limit on the address space): more reads, the same digest.
constexpr size_t kStreamBlock = size_t{4} << 20;
constexpr size_t kSmallStreamBlock = size_t{64} << 10;

}  // namespace

DIGEST_THREAD::~DIGEST_THREAD() {
  abandon();
  finish();
}

bool DIGEST_THREAD::start() {
  if (threaded_) return true;
  ending_ = false;
  // The thread keeps what it has hashed for reuse without growing the list.
  try {
    spare_.reserve(kSparesKept);
  } catch (const std::bad_alloc&) {
    return false;
  }
  threaded_ = thread_.start([this] { run(); });
  return threaded_;
}

void DIGEST_THREAD::lend(const unsigned char* bytes, size_t n, std::function<void()> returned) {
  if (threaded_) {
    std::unique_lock<std::mutex> hold(lock_);
    Piece piece{bytes, n, std::move(returned), {}, false};
    try {
      waiting_.push_back(std::move(piece));
      changed_.notify_all();
      return;
    } catch (const std::bad_alloc&) {
      // No room to queue it: hashed here, once everything before it is.
      returned = std::move(piece.returned);
      waitIdle(&hold);
    }
  }
  digest_.add(bytes, n);
  if (returned) returned();
}

void DIGEST_THREAD::copy(const unsigned char* bytes, size_t n) {
  if (threaded_) {
    std::unique_lock<std::mutex> hold(lock_);
    // A piece larger than the budget waits for an empty queue, and then goes.
    changed_.wait(hold, [&] { return copied_bytes_ == 0 || copied_bytes_ + n <= kCopyBudget; });
    Piece piece{nullptr, n, nullptr, {}, true};
    if (!spare_.empty()) {
      piece.copied = std::move(spare_.back());
      spare_.pop_back();
    }
    try {
      piece.copied.assign(bytes, bytes + n);
      piece.bytes = piece.copied.data();
      waiting_.push_back(std::move(piece));
      copied_bytes_ += n;
      changed_.notify_all();
      return;
    } catch (const std::bad_alloc&) {
      // No room for the copy: hashed here, once everything before it is.
      waitIdle(&hold);
    }
  }
  digest_.add(bytes, n);
}

void DIGEST_THREAD::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and all hashed
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    hashing_ = true;
    hold.unlock();
    for (size_t at = 0; at < piece.length && !abandoning_.load(std::memory_order_relaxed);) {
      const size_t n = piece.length - at < kAbandonCheck ? piece.length - at : kAbandonCheck;
      digest_.add(piece.bytes + at, n);
      at += n;
    }
    if (piece.returned) piece.returned();
    hold.lock();
    hashing_ = false;
    if (piece.isCopy) {
      copied_bytes_ -= piece.length;
      if (piece.copied.capacity() <= kCopyBudget && spare_.size() < kSparesKept) {
        spare_.push_back(std::move(piece.copied));
      }
    }
    changed_.notify_all();
  }
}

void DIGEST_THREAD::waitIdle(std::unique_lock<std::mutex>* hold) {
  changed_.wait(*hold, [this] { return waiting_.empty() && !hashing_; });
}

XMD5 DIGEST_THREAD::settle() {
  if (!threaded_) return digest_;
  std::unique_lock<std::mutex> hold(lock_);
  waitIdle(&hold);
  return digest_;
}

void DIGEST_THREAD::abandon() {
  if (!threaded_) return;
  std::unique_lock<std::mutex> hold(lock_);
  abandoning_ = true;
  waitIdle(&hold);
  abandoning_ = false;
}

void DIGEST_THREAD::restart(const XMD5& running) {
  abandon();
  std::lock_guard<std::mutex> hold(lock_);
  digest_ = running;
}

XMD5 DIGEST_THREAD::finish() {
  if (threaded_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
      changed_.notify_all();
    }
    thread_.join();
    threaded_ = false;
  }
  return digest_;
}

FileRead digestStream(FILE* stream, XMD5* digest, long long* total, unsigned char* spare,
                      size_t spareSize) {
  *total = 0;
  std::unique_ptr<unsigned char[]> own;
  size_t blockSize = kStreamBlock;
  if (spare == nullptr || spareSize < 2 * kStreamBlock) {
    own.reset(new (std::nothrow) unsigned char[2 * kStreamBlock]);
    if (own == nullptr) {
      blockSize = kSmallStreamBlock;
      own.reset(new (std::nothrow) unsigned char[2 * kSmallStreamBlock]);
    }
    if (own == nullptr) return FileRead::kNoMemory;
    spare = own.get();
  }
  // While one block is hashed the other is read; settle() before a block is
  // lent frees the one the next read goes into.
  DIGEST_THREAD hashing;
  hashing.restart(*digest);
  hashing.start();
  long long count = 0;
  for (size_t which = 0;; which ^= 1) {
    unsigned char* block = spare + which * blockSize;
    size_t got = 0;
    const FileRead read = readUpTo(stream, block, blockSize, &got);
    if (read == FileRead::kReadError) return read;
    hashing.settle();
    hashing.lend(block, got, nullptr);
    count += static_cast<long long>(got);
    if (read == FileRead::kEnd) break;
  }
  *digest = hashing.finish();
  *total = count;
  return FileRead::kEnd;
}
