// Trees built on one thread and used and destroyed on another: the caches
// behind reading, sorting and member memory are per thread, stay correct
// (ThreadSanitizer runs these tests) and keep memory bounded however many
// trees pass from one thread to the other.
#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rosebase.h"
#include "rosetta.h"

namespace {

// A record line of the width of a wide dataset: ints, reals, texts and
// dates, names out of order in places so that a sort has work to do.
std::string wideRecord(int seed) {
  const int members = 2000;
  std::string text = "[" + std::to_string(members);
  for (int j = 0; j < members; ++j) {
    const int column = j < 1000 ? j : 2999 - j;
    const std::string name = "c" + std::to_string(column);
    switch ((j + seed) % 4) {
      case 0: text += "&i#" + name + "=" + std::to_string(j * seed); break;
      case 1: text += "&r#" + name + "=" + std::to_string(j) + ".25"; break;
      case 2: text += "&s#" + name + "=some+longer+text+value+" + std::to_string(j); break;
      default: text += "&d#" + name + "=2001-02-0" + std::to_string(1 + j % 9); break;
    }
  }
  return text + "]";
}

// Trees handed from the thread that makes them to the one that takes them.
class TreeQueue {
 public:
  void put(ROSETTA* tree) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return trees_.size() < 4; });
    trees_.push_back(tree);
    ready_.notify_one();
  }
  // Null once the maker is done.
  ROSETTA* take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !trees_.empty() || done_; });
    if (trees_.empty()) return nullptr;
    ROSETTA* tree = trees_.front();
    trees_.pop_front();
    room_.notify_one();
    return tree;
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<ROSETTA*> trees_;
  bool done_ = false;
};

// The bytes the allocator has handed out (kept free lists included).
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(RosettaThreadedTest, TreesBuiltOnOneThreadAndFreedOnAnotherKeepMemoryBounded) {
  const std::string text = wideRecord(3);
  const int kTrees = 400;
  const int kWarmUp = 50;
  TreeQueue queue;
  size_t afterWarmUp = 0;
  size_t atEnd = 0;
  int freed = 0;
  std::thread maker([&] {
    for (int i = 0; i < kTrees; ++i) {
      ROSETTA* tree = new ROSETTA(text);
      tree->sort();
      queue.put(tree);
    }
    queue.finish();
  });
  std::thread freer([&] {
    while (ROSETTA* tree = queue.take()) {
      EXPECT_TRUE(tree->isValid());
      EXPECT_EQ(tree->count(), 2000);
      delete tree;
      if (++freed == kWarmUp) afterWarmUp = heapInUse();
    }
    atEnd = heapInUse();
  });
  maker.join();
  freer.join();
  EXPECT_EQ(freed, kTrees);
  // Every block the freeing thread could keep, it would keep from 350 trees
  // of about 200 kB each; a few megabytes is what its bounded lists hold.
  EXPECT_LT(atEnd, afterWarmUp + (size_t(16) << 20))
      << "in use after warm-up " << afterWarmUp << ", at the end " << atEnd;
}

// Two threads each read, sort, look up, copy and destroy the trees the other
// read, while reading their own: every per-thread cache is in use on both
// sides at once.
TEST(RosettaThreadedTest, TreesCrossBetweenThreadsBothWays) {
  TreeQueue toSecond;
  TreeQueue toFirst;
  auto side = [](TreeQueue* out, TreeQueue* in, int seed) {
    for (int i = 0; i < 40; ++i) {
      ROSETTA* mine = new ROSETTA(wideRecord(seed + i));
      out->put(mine);
      ROSETTA* theirs = in->take();
      ASSERT_NE(theirs, nullptr);
      theirs->sort();
      EXPECT_TRUE(theirs->exists("c1999"));
      ROSETTA copy(theirs);
      EXPECT_TRUE(copy.isEqual(theirs));
      EXPECT_EQ(ROSETTA(theirs->serializeOut()).count(), 2000);
      delete theirs;
    }
    out->finish();
  };
  std::thread first(side, &toSecond, &toFirst, 1);
  std::thread second(side, &toFirst, &toSecond, 2);
  first.join();
  second.join();
}

#if !defined(__SANITIZE_ADDRESS__)
// A member made on a thread that is ending (by a thread-local object's
// destructor) is freed on another thread into that thread's list for its size class,
// and handed out there for any member of the class: its block must be the
// class's size, not only its own.
struct MadeWhileEnding {
  ~MadeWhileEnding() { made = new ROSE_XDATE(nullptr, "d", ROSETTA::errorDate); }
  static ROSE_BASE* made;
};
ROSE_BASE* MadeWhileEnding::made = nullptr;
thread_local MadeWhileEnding t_made_while_ending;

TEST(RosettaThreadedTest, AMemberMadeWhileItsThreadEndsHasItsClassesBlock) {
  std::thread ending([] {
    // Destroyed as the thread ends.
    (void)&t_made_while_ending;
    delete new ROSE_INT(nullptr, "i", 1);
  });
  ending.join();
  ASSERT_NE(MadeWhileEnding::made, nullptr);
  // Members of 81 to 96 bytes share a class: a text member needs them all.
  static_assert(sizeof(ROSE_XDATE) > 80 && sizeof(ROSE_XDATE) < sizeof(ROSE_STRING) &&
                    sizeof(ROSE_STRING) <= 96,
                "a date and a text member share a size class");
  EXPECT_GE(malloc_usable_size(MadeWhileEnding::made), sizeof(ROSE_STRING));
  delete MadeWhileEnding::made;
}
#endif

}  // namespace
