// The clean-up of a thread's caches at its end, and a thread that first
// works on trees when the memory is gone.
#include "thread_caches.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rosetta.h"
#include "test_address_space.h"

namespace {

// What the release below saw on the threads a test watches (other tests'
// threads arm their clean-up too).
thread_local bool t_watched = false;
std::atomic<int> g_watched_releases{0};
std::atomic<bool> g_armed_in_release{false};

void watchRelease() {
  if (!t_watched) return;
  ++g_watched_releases;
  g_armed_in_release = THREAD_CACHES::arm();
}
const THREAD_CACHES::Registration g_watch(watchRelease);

TEST(ThreadCachesThreadedTest, AThreadThatArmedIsCleanedUpOnceAtItsEnd) {
  struct Case {
    const char* name;
    int arms;  // calls of arm() on the thread
    int releases;
  };
  const Case cases[] = {{"never armed", 0, 0}, {"armed once", 1, 1}, {"armed thrice", 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_watched_releases = 0;
    g_armed_in_release = false;
    std::thread thread([&c] {
      t_watched = true;
      for (int i = 0; i < c.arms; ++i) EXPECT_TRUE(THREAD_CACHES::arm());
    });
    thread.join();
    EXPECT_EQ(g_watched_releases.load(), c.releases);
    // Nothing is kept again once the caches are given back.
    EXPECT_FALSE(g_armed_in_release.load());
  }
}

// On a new thread: takes every byte of memory there is (no address space
// left, the free blocks of the thread's heap and of the program's used up:
// the allocator falls back from one to the other), then reads, sorts and
// destroys the thread's first tree. Ends the process with status 0 once
// the thread has ended.
[[noreturn]] void workOnTreesWithoutMemory() {
  std::thread late([] {
    test_address_space::takeEveryByte(4096);
    try {
      ROSETTA tree;
      static const char kText[] = "[3&i#b=2&i#a=1&s#c=x]";
      tree.serializeIn(kText, sizeof kText - 1, true);
      tree.sort();
    } catch (...) {
    }
  });
  late.join();
  std::_Exit(0);
}

// Such a thread fails to, and ends; the process goes on. With a cache that
// registers its clean-up with the C library on first use, the C library
// would abort the process.
TEST(ThreadCachesThreadedTest, AThreadFirstWorkingOnTreesWithoutMemoryEndsCleanly) {
  if (test_address_space::kSanitized) GTEST_SKIP() << test_address_space::kSanitizedReason;
  EXPECT_EXIT(workOnTreesWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
