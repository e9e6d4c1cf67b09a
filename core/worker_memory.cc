#include "worker_memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "chunk_decoder.h"
#include "work_thread.h"
#include "xaes_decryption.h"

namespace WORKER_MEMORY {

namespace {

// What the record trees read from a line take per byte of it.
constexpr uint64_t kTreeBytesPerByte = 5;

// The process's size now: the first count of /proc/self/statm, in pages;
// read without allocating, since memory may be short. UINT64_MAX when it
// cannot be read, so that nothing is taken to fit.
uint64_t processSize() {
  const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return UINT64_MAX;
  char text[64];
  ssize_t got;
  do {
    got = read(statm, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  close(statm);
  uint64_t pages = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
  const long page = sysconf(_SC_PAGESIZE);
  if (i == 0 || page <= 0) return UINT64_MAX;
  return pages * static_cast<uint64_t>(page);
}

}  // namespace

uint64_t threadStack() { return WORK_THREAD::kStackSize + WORK_THREAD::kGuardSize; }

uint64_t compressingWorker(uint64_t plain, uint64_t body) {
  return kJobsPerWorker * (plain + body) + body + kDeflateState + threadStack();
}

uint64_t decompressingWorker(uint64_t plain, uint64_t body) {
  const uint64_t whole = body + XAES_DECRYPTION::kExtraOutput + kWholeInflateState;
  const uint64_t streaming = 2 * uint64_t{CHUNK_DECODER::kPieceSize} + XAES_DECRYPTION::kExtraOutput + kInflateState;
  return kJobsPerWorker * (plain + body) + whole + streaming + threadStack();
}

uint64_t readingWorker(uint64_t buffer, uint64_t budget) {
  return buffer + (1 + kTreeBytesPerByte) * budget + threadStack();
}

uint64_t freeAddressSpace() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t size = processSize();
  return size != UINT64_MAX && limit.rlim_cur > size ? limit.rlim_cur - size : 0;
}

unsigned workersThatFit(unsigned wanted, uint64_t each, uint64_t shared) {
  const uint64_t free = freeAddressSpace();
  if (free == UINT64_MAX) return wanted;
  if (free <= shared) return 0;
  const uint64_t fit = (free - shared) / (each > 0 ? each : 1);
  return fit < wanted ? static_cast<unsigned>(fit) : wanted;
}

std::vector<void*> takeCachedBlocks() {
  std::vector<void*> blocks;
#ifdef __GLIBC__
  if (freeAddressSpace() == UINT64_MAX) return blocks;
  // The cache's sizes: 24 bytes on, by 16, 64 of them; the C library keeps
  // 7 of each.
  constexpr size_t kSizes = 64;
  constexpr size_t kKeptPerSize = 8;
  try {
    blocks.reserve(kSizes * kKeptPerSize);
  } catch (const std::bad_alloc&) {
    return blocks;
  }
  for (size_t size = 0; size < kSizes; ++size) {
    for (size_t i = 0; i < kKeptPerSize; ++i) {
      void* block = std::malloc(24 + 16 * size);
      if (block == nullptr) return blocks;
      blocks.push_back(block);
    }
  }
#endif
  return blocks;
}

void freeBlocks(std::vector<void*>* blocks) {
  for (void* block : *blocks) std::free(block);
  blocks->clear();
}

void giveBackFreed() {
  if (freeAddressSpace() == UINT64_MAX) return;
  malloc_trim(0);
}

}  // namespace WORKER_MEMORY
