#include "kezpack_threaded_run.h"

#include <new>

#include "kezpack_chunker.h"
#include "thread_count.h"
#include "xaes.h"

namespace KEZPACK {

unsigned workersFor(int chunkCount, const std::string& password) {
  if (chunkCount < 2) return 0;
  const unsigned threads = THREAD_COUNT::forWork(static_cast<size_t>(chunkCount));
  if (threads < 2) return 0;
  // Checked here, on the calling thread: a key that is refused is refused
  // for every chunk, and its refusal leaves a text in the encoders' one
  // process-wide last error, which threads must not write side by side.
  if (!XAES(password).isValid()) return 0;
  return threads;
}

void WorkBlock::resize(size_t n) {
  if (n > capacity_) {
    // Nothing in the block is kept: it is refilled whole.
    std::free(bytes_);
    bytes_ = static_cast<unsigned char*>(std::malloc(n));
    capacity_ = bytes_ != nullptr ? n : 0;
    size_ = 0;
    if (bytes_ == nullptr) throw std::bad_alloc();
  }
  size_ = n;
}

bool ThreadedOutput::write(const unsigned char* bytes, size_t n) {
  return n == 0 || fwrite(bytes, n, 1, stream_) == 1;
}

bool ThreadedOutput::lend(const unsigned char* bytes, size_t n, std::function<void()> returned) {
  if (!write(bytes, n)) {
    returned();
    return false;
  }
  count_ += n;
  digest_.lend(bytes, n, std::move(returned));
  return true;
}

bool ThreadedOutput::copy(const unsigned char* bytes, size_t n) {
  if (!write(bytes, n)) return false;
  count_ += n;
  digest_.copy(bytes, n);
  return true;
}

void ThreadedOutput::handTo(Chunker* chunker) const { chunker->adoptOutput(count_, digest_state_); }

bool ReadingThread::start(std::function<std::string()> body) {
  return thread_.start([this, body] {
    try {
      result_ = body();
    } catch (...) {
      thrown_ = std::current_exception();
    }
  });
}

}  // namespace KEZPACK
