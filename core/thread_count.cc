/*
 * Works out how many worker threads to run: the cores the process may run on, lowered by a valid
 * KEZ_THREADS value but never raised by it. Nothing is cached, so each call asks the kernel and
 * reads the variable again.
 */
#include "thread_count.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

unsigned affinityCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // If the kernel cannot be asked, or reports no cores, the count is 1, so allowed() is never 0.
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// KEZ_THREADS as a whole number from 1 up, or 0 when unset or not one.
unsigned requestedLimit() {
  const char* text = std::getenv("KEZ_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1) return 0;
  // An out-of-range value has already been dropped through errno; this clamp only matters where
  // long is wider than int.
  return value > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(value);
}

}  // namespace

namespace THREAD_COUNT {

unsigned allowed() {
  const unsigned cores = affinityCores();
  const unsigned limit = requestedLimit();
  // With 8 cores, KEZ_THREADS=3 gives 3, but KEZ_THREADS=16 still gives 8.
  return limit != 0 && limit < cores ? limit : cores;
}

unsigned forWork(std::size_t workAvailable) {
  const unsigned threads = allowed();
  if (workAvailable == 0) return 1;
  return workAvailable < threads ? static_cast<unsigned>(workAvailable) : threads;
}

}  // namespace THREAD_COUNT
