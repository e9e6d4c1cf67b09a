#include "kezpack_threaded_run.h"

#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <new>

#include "kezpack_chunker.h"
#include "thread_count.h"
#include "xaes.h"

namespace KEZPACK {

uint64_t bodyBound(uint64_t plain) {
  return compressBound(static_cast<uLong>(plain)) + XAES::kBlockSize;
}

unsigned workersFor(int chunkCount, int chunksPerWorker, const SECRET_TEXT& password) {
  if (chunkCount < 2 || chunksPerWorker < 1) return 0;
  const unsigned threads =
      THREAD_COUNT::forWork(static_cast<size_t>(chunkCount / chunksPerWorker));
  if (threads < 2) return 0;
  // Checked here, on the calling thread: a key that is refused is refused
  // for every chunk, and its refusal leaves a text in the encoders' one
  // process-wide last error, which threads must not write side by side.
  if (!XAES(password.text()).isValid()) return 0;
  return threads;
}

namespace {

// The large page size of x86-64 and the smallest block mapped for it.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;

// n bytes (rounded up to small pages) starting at a large page's boundary:
// mapped a large page longer, then cut to that. Null when it cannot be had.
unsigned char* mapAligned(size_t n, size_t* mapped) {
  const size_t length = (n + kSmallPage - 1) / kSmallPage * kSmallPage;
  const size_t wide = length + kLargePage;
  void* area = mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t(kLargePage) - 1);
  if (aligned > start) munmap(area, aligned - start);
  const uintptr_t end = start + wide;
  const uintptr_t stop = aligned + length;
  if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
  // Only advice: without large pages the block works on small ones.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *mapped = length;
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

size_t jobSlots(unsigned workers, int chunkCount) {
  const size_t slots = static_cast<size_t>(workers) * kJobsPerWorker;
  const size_t chunks = chunkCount > 0 ? static_cast<size_t>(chunkCount) : 1;
  return slots < chunks ? slots : chunks;
}

void WorkBlock::drop() {
  if (mapped_ > 0) {
    munmap(bytes_, mapped_);
  } else {
    std::free(bytes_);
  }
  bytes_ = nullptr;
  capacity_ = 0;
  mapped_ = 0;
  size_ = 0;
}

void WorkBlock::resize(size_t n) {
  if (n > capacity_) {
    // Nothing in the block is kept: it is refilled whole.
    drop();
    if (n >= kLargePage) {
      bytes_ = mapAligned(n, &mapped_);
    } else {
      bytes_ = static_cast<unsigned char*>(std::malloc(n));
    }
    if (bytes_ == nullptr) throw std::bad_alloc();
    capacity_ = n;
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

}  // namespace KEZPACK
