#include "kezpack_threaded_run.h"

#include <zlib.h>

#include <atomic>

#include "kezpack_threads_testing.h"
#include "thread_count.h"
#include "worker_memory.h"
#include "xaes.h"

namespace KEZPACK {

uint64_t bodyBound(uint64_t plain) {
  return compressBound(static_cast<uLong>(plain)) + XAES::kBlockSize;
}

size_t jobSlots(unsigned workers, int chunkCount) {
  const size_t slots = static_cast<size_t>(workers) * WORKER_MEMORY::kJobsPerWorker;
  const size_t chunks = chunkCount > 0 ? static_cast<size_t>(chunkCount) : 1;
  return slots < chunks ? slots : chunks;
}

uint64_t sharedBytes(uint64_t ownBytes) {
  return 2 * WORKER_MEMORY::threadStack() + WorkBlock::mappingExtra() + ownBytes;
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
std::atomic<unsigned long> g_handed_back{0};
}  // namespace

void countHandedBack() { ++g_handed_back; }

unsigned long runsHandedBack() { return g_handed_back.load(); }

}  // namespace KEZPACK
