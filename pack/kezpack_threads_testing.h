// What the tests of the threaded runs (kezpack_threads.h) set and read:
// the work a worker is started for, lowered so that small files are worked
// on threads, and the count of runs handed back. Internal to the packer.
#pragma once

#include <cstdint>

namespace KEZPACK {

// The work a worker is started for: unpacking takes a worker for every
// plainPerWorker bytes of a file (header 0's plain size) and none when its
// chunks hold fewer than leastChunk plain bytes on average, beside a worker
// for every four chunks. Setting it is not thread-safe.
struct WorkerShare {
  uint64_t plainPerWorker;
  uint64_t leastChunk;
};
WorkerShare workerShare();
void setWorkerShare(const WorkerShare& share);

// The threaded runs of the process handed back so far.
unsigned long runsHandedBack();

}  // namespace KEZPACK
