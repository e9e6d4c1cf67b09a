#include "digest_thread.h"

#include <climits>

namespace {

// Copy buffers kept for reuse: enough for a stream copied in pieces of a
// few hundred KB with the budget's worth waiting.
constexpr size_t kSparesKept = 16;

}  // namespace

DIGEST_THREAD::~DIGEST_THREAD() { finish(); }

bool DIGEST_THREAD::start() {
  if (threaded_) return true;
  ending_ = false;
  threaded_ = thread_.start([this] { run(); });
  return threaded_;
}

void DIGEST_THREAD::lend(const unsigned char* bytes, size_t n, std::function<void()> returned) {
  if (!threaded_) {
    addTo(&digest_, bytes, n);
    if (returned) returned();
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  waiting_.push_back(Piece{bytes, n, std::move(returned), {}});
  changed_.notify_all();
}

void DIGEST_THREAD::copy(const unsigned char* bytes, size_t n) {
  if (!threaded_) {
    addTo(&digest_, bytes, n);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  // A piece larger than the budget waits for an empty queue, and then goes.
  changed_.wait(hold, [&] { return copied_bytes_ == 0 || copied_bytes_ + n <= kCopyBudget; });
  Piece piece{nullptr, n, nullptr, {}};
  if (!spare_.empty()) {
    piece.copied = std::move(spare_.back());
    spare_.pop_back();
  }
  piece.copied.assign(bytes, bytes + n);
  piece.bytes = piece.copied.data();
  copied_bytes_ += n;
  waiting_.push_back(std::move(piece));
  changed_.notify_all();
}

void DIGEST_THREAD::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and all hashed
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    hold.unlock();
    addTo(&digest_, piece.bytes, piece.length);
    if (piece.returned) piece.returned();
    hold.lock();
    if (piece.returned == nullptr) {
      copied_bytes_ -= piece.length;
      // Kept while the spares stay within the budget.
      if (piece.copied.capacity() <= kCopyBudget && spare_.size() < kSparesKept) {
        spare_.push_back(std::move(piece.copied));
      }
      changed_.notify_all();
    }
  }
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

void DIGEST_THREAD::addTo(XMD5* digest, const unsigned char* bytes, uint64_t n) {
  // XMD5 takes int lengths; a piece may in principle be longer.
  while (n > 0) {
    const int piece = n > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    digest->addChunk(bytes, piece);
    bytes += piece;
    n -= static_cast<uint64_t>(piece);
  }
}
