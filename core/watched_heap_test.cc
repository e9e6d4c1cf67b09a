// The core test program's heap (test_watched_heap.h): the global operator
// new and delete, and tests that they watch and refuse as the tests that
// rely on them need.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "test_watched_heap.h"

// Every form that is not aligned, so that no block passes between these and
// a sanitizer's own operators. The compiler, seeing a new and a delete of
// this file inlined into one test, would take the free below for a
// mismatch: here it is the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (watched_heap::Refusal::refuses(size)) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  watched_heap::Watch* watch = watched_heap::Watch::watching().load(std::memory_order_acquire);
  if (watch != nullptr) watch->look(block);
  std::free(block);
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (watched_heap::Refusal::refuses(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

TEST(WatchedHeap, ARefusalFailsEveryFormOfNewUntilItEnds) {
  const size_t before = watched_heap::Refusal::refused();
  std::unique_ptr<int> kept(new int(7));
  // On another thread too, started before (starting one allocates).
  std::atomic<int> step{0};
  bool threw = false;
  std::thread other([&] {
    while (step.load() == 0) std::this_thread::yield();
    try {
      std::vector<int> grown(1000);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  });
  {
    watched_heap::Refusal refusal;
    EXPECT_THROW(delete new int(1), std::bad_alloc);
    EXPECT_THROW(delete[] new char[100], std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) int(1), nullptr);
    EXPECT_EQ(new (std::nothrow) char[100], nullptr);
    step = 1;
    other.join();
    // What was had before stays.
    EXPECT_EQ(*kept, 7);
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(watched_heap::Refusal::refused() - before, 5u);
  std::string afterwards(1000, 'x');
  EXPECT_EQ(afterwards.size(), 1000u);
}

TEST(WatchedHeap, ARefusalFromASizeLetsSmallerBlocksBe) {
  const size_t before = watched_heap::Refusal::refused();
  {
    watched_heap::Refusal refusal(1000);
    std::unique_ptr<char[]> small(new char[999]);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(new (std::nothrow) char[1000], nullptr);
  }
  EXPECT_EQ(watched_heap::Refusal::refused() - before, 1u);
}

TEST(WatchedHeap, AWatchCountsTheFreedBlocksThatHoldItsBytes) {
  const char kBytes[] = "a text long enough to need a block of its own";
  watched_heap::Watch watch(kBytes, sizeof kBytes - 1);
  { std::string held(kBytes); }
  { std::string other(sizeof kBytes, 'o'); }
  EXPECT_EQ(watch.freedHolding(), 1u);
}

}  // namespace
