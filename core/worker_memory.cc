#include "worker_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "chunk_decoder.h"
#include "work_thread.h"
#include "xaes_decryption.h"

namespace WORKER_MEMORY {

namespace {

// What the record trees read from a line take per byte of it.
constexpr uint64_t kTreeBytesPerByte = 5;

// The process's size now: the first count of /proc/self/statm, in pages.
// 0 when it cannot be read (the limit is then the whole of what is free).
uint64_t processSize() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
  std::fclose(statm);
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? pages * static_cast<uint64_t>(page) : 0;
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
  return limit.rlim_cur > size ? limit.rlim_cur - size : 0;
}

unsigned workersThatFit(unsigned wanted, uint64_t each, uint64_t shared) {
  const uint64_t free = freeAddressSpace();
  if (free == UINT64_MAX) return wanted;
  if (free <= shared) return 0;
  const uint64_t fit = (free - shared) / (each > 0 ? each : 1);
  return fit < wanted ? static_cast<unsigned>(fit) : wanted;
}

}  // namespace WORKER_MEMORY
