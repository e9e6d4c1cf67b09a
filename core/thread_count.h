// thread_count: how many worker threads a program of the suite may run.
//
// The count is the number of cores the process may run on (its CPU
// affinity, which a shared server's scheduler or `taskset` may narrow),
// lowered by the environment variable KEZ_THREADS when it holds a whole
// number from 1 up; KEZ_THREADS=1 keeps a program on its single-threaded
// path. Nothing on the command line changes it. A value that is not such a
// number is ignored, so a typing slip never stops a run.
//
// Stateless: each call looks again (the affinity is asked of the kernel,
// the variable read anew), so tests can change either between calls.
#pragma once

#include <cstddef>

namespace THREAD_COUNT {

// The threads the process may use, at least 1.
unsigned allowed();

// The threads worth starting for workAvailable independent pieces of work:
// allowed(), but never more than the pieces (and at least 1).
unsigned forWork(std::size_t workAvailable);

}  // namespace THREAD_COUNT
