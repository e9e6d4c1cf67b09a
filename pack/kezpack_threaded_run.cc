#include "kezpack_threaded_run.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "kezpack_chunker.h"
#include "thread_count.h"
#include "xaes.h"

namespace KEZPACK {

uint64_t bodyBound(uint64_t plain) {
  return compressBound(static_cast<uLong>(plain)) + XAES::kBlockSize;
}

unsigned workersFor(size_t shares, const SECRET_TEXT& password) {
  if (shares < 2) return 0;
  const unsigned threads = THREAD_COUNT::forWork(shares);
  if (threads < 2) return 0;
  // Checked here, on the calling thread: a key that is refused is refused
  // for every chunk, and its refusal leaves a text in the encoders' one
  // process-wide last error, which threads must not write side by side.
  if (!XAES(password.text()).isValid()) return 0;
  return threads;
}

namespace {

// The system's page sizes: its small pages, and the large pages it backs a
// mapping with when asked (MADV_HUGEPAGE), 0 where it has none. Read once.
struct PageSizes {
  size_t small = 4096;
  size_t large = 0;
};

PageSizes readPageSizes() {
  PageSizes sizes;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) sizes.small = static_cast<size_t>(page);
  FILE* file = fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re");
  if (file != nullptr) {
    unsigned long long large = 0;
    // A power of two, so that an address rounds to a boundary by a mask.
    if (fscanf(file, "%llu", &large) == 1 && large > sizes.small && large <= (size_t(1) << 30) &&
        (large & (large - 1)) == 0) {
      sizes.large = static_cast<size_t>(large);
    }
    fclose(file);
  }
  return sizes;
}

const PageSizes& pageSizes() {
  static const PageSizes sizes = readPageSizes();
  return sizes;
}

size_t roundToPages(size_t n) {
  const size_t page = pageSizes().small;
  return (n + page - 1) / page * page;
}

// n bytes (rounded up to small pages) starting at a large page's boundary:
// mapped a large page longer, then cut to that. Null when it cannot be had.
unsigned char* mapAligned(size_t n, size_t* mapped) {
  const size_t large = pageSizes().large;
  const size_t length = roundToPages(n);
  const size_t wide = length + large;
  void* area = mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + large - 1) & ~(uintptr_t(large) - 1);
  if (aligned > start) munmap(area, aligned - start);
  const uintptr_t end = start + wide;
  const uintptr_t stop = aligned + length;
  if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
  // Only advice: without large pages the block works on small ones.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *mapped = length;
  return reinterpret_cast<unsigned char*>(aligned);
}

// Whether a block of n bytes is mapped on its own.
bool mappedAlone(size_t n) { return pageSizes().large != 0 && n >= pageSizes().large; }

}  // namespace

uint64_t blockSpace(uint64_t n) {
  // Mapped on its own, or malloc'd with the allocator's header, its large
  // blocks mappings too.
  const size_t bytes = static_cast<size_t>(n);
  return roundToPages(bytes) + (mappedAlone(bytes) ? 0 : pageSizes().small);
}

uint64_t mappingRoom() { return pageSizes().large; }

unsigned workersWithRoom(unsigned workers,
                         const std::function<uint64_t(unsigned)>& bytesFor) {
  while (workers > 0 && !WORK_THREAD::roomFree(static_cast<size_t>(bytesFor(workers)))) {
    --workers;
  }
  return workers;
}

uint64_t threadSpace(unsigned workers) {
  return (uint64_t(workers) + 1) * kThreadSpace + WORK_THREAD::kStartingRoom;
}

uint64_t runSpace(unsigned workers, int chunkCount, uint64_t slotSpace, uint64_t coderSpace,
                  uint64_t ownSpace) {
  return jobSlots(workers, chunkCount) * slotSpace + workers * coderSpace + ownSpace +
         threadSpace(workers) + kRunningRoom + mappingRoom();
}

namespace {
std::atomic<unsigned long> g_handed_back{0};
}  // namespace

void giveBackFreeMemory(ThreadedEnd end) {
  if (end == ThreadedEnd::kHandedBack) ++g_handed_back;
  malloc_trim(0);
}

unsigned long runsHandedBack() { return g_handed_back.load(); }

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
    if (mappedAlone(n)) {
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
