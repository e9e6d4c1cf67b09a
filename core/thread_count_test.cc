/*
 * Checks allowed() against the process's real affinity under a series of ThreadLimit values, under
 * an affinity narrowed to one CPU, and checks that forWork() caps the count at the pieces of work.
 */
#include "thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "test_environment.h"

namespace {

unsigned affinity() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  return static_cast<unsigned>(CPU_COUNT(&cores));
}

TEST(ThreadCount, FollowsTheAffinityAndIsLoweredByTheVariable) {
  const unsigned cores = affinity();
  struct Case {
    const char* value;
    unsigned expected;
  };
  // Every value here except "1" must leave the core count unchanged: "0" and "-3" are below 1,
  // "2x" and "abc" are not whole numbers, the long one overflows strtol, and "100000" is above the
  // core count, which a limit can only lower.
  const Case cases[] = {
      {nullptr, cores}, {"", cores},     {"1", 1u},     {"0", cores},
      {"-3", cores},    {"2x", cores},   {"abc", cores}, {"99999999999999999999", cores},
      {"100000", cores},
  };
  for (const Case& c : cases) {
    ThreadLimit limit(c.value);
    EXPECT_EQ(THREAD_COUNT::allowed(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // On a single core, a limit of 2 would still give 1, so this case runs only where 2 is a real
  // lowering.
  if (cores >= 2) {
    ThreadLimit limit("2");
    EXPECT_EQ(THREAD_COUNT::allowed(), 2u);
  }
}

TEST(ThreadCount, NarrowedAffinityIsRespected) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) first = cpu;
  }
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ThreadLimit limit(nullptr);
  EXPECT_EQ(THREAD_COUNT::allowed(), 1u);
  // The full set is restored so that later tests in the process see every core; the EXPECT above
  // does not return early.
  sched_setaffinity(0, sizeof saved, &saved);
}

TEST(ThreadCount, NeverMoreThanTheWork) {
  ThreadLimit limit(nullptr);
  const unsigned cores = affinity();
  EXPECT_EQ(THREAD_COUNT::forWork(0), 1u);
  EXPECT_EQ(THREAD_COUNT::forWork(1), 1u);
  EXPECT_EQ(THREAD_COUNT::forWork(1000000), cores);
  // With more than two cores, two pieces of work cap the count below allowed().
  if (cores > 2) {
    EXPECT_EQ(THREAD_COUNT::forWork(2), 2u);
  }
}

}  // namespace
