#include "ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "test_watched_heap.h"
#include "work_thread.h"

namespace {

struct Job {
  int index = -1;
  long long result = 0;
  unsigned reader = 0;  // the reading worker's
};

// A job whose work takes longer the smaller its index, so that workers
// finish out of order.
void slowWork(Job* job, unsigned) {
  long long sum = 0;
  for (int i = 0; i < (200 - job->index % 200) * 1000; ++i) sum += i % 7;
  job->result = job->index * 2 + (sum < 0);
}

TEST(OrderedWorkThreaded, JobsComeOutInTheOrderTheyWentIn) {
  const struct {
    size_t slots;
    unsigned workers;
    int jobs;
  } cases[] = {{1, 1, 50}, {2, 1, 50}, {4, 3, 500}, {16, 8, 1000}, {3, 8, 200}, {8, 4, 0}};
  for (const auto& c : cases) {
    ORDERED_WORK<Job> work(c.slots);
    ASSERT_EQ(work.start(c.workers, slowWork), c.workers);
    WORK_THREAD producer;
    ASSERT_TRUE(producer.start([&] {
      for (int i = 0; i < c.jobs; ++i) {
        Job* job = work.acquire();
        ASSERT_NE(job, nullptr);
        job->index = i;
        work.submit(job);
      }
      work.close();
    }));
    std::vector<int> seen;
    while (Job* job = work.next()) {
      EXPECT_EQ(job->result, job->index * 2);
      seen.push_back(job->index);
      work.release(job);
    }
    producer.join();
    work.finish();
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.jobs)) << c.slots << " slots";
    for (int i = 0; i < c.jobs; ++i) EXPECT_EQ(seen[i], i);
  }
}

TEST(OrderedWorkThreaded, SlotsBoundTheJobsInFlight) {
  const size_t slots = 3;
  ORDERED_WORK<Job> work(slots);
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  ASSERT_EQ(work.start(4, [&](Job* job, unsigned) {
    slowWork(job, 0);
  }), 4u);
  WORK_THREAD producer;
  ASSERT_TRUE(producer.start([&] {
    for (int i = 0; i < 100; ++i) {
      Job* job = work.acquire();
      const int now = ++inFlight;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      job->index = i;
      work.submit(job);
    }
    work.close();
  }));
  while (Job* job = work.next()) {
    --inFlight;
    work.release(job);
  }
  producer.join();
  EXPECT_LE(most.load(), static_cast<int>(slots));
}

// A run makes what its jobs hold before it starts; the slots from the first
// whose job cannot be made on are given up, and the run works in the rest.
TEST(OrderedWorkThreaded, SlotsThatCannotBePreparedAreGivenUp) {
  ORDERED_WORK<Job> work(5);
  int asked = 0;
  EXPECT_EQ(work.keepPrepared([&](Job* job) {
    job->result = -1;  // what the job holds
    return ++asked < 3;
  }), 2u);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(work.start(3, slowWork), 3u);
  std::vector<Job*> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(work.acquire());
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(held.back()->result, -1) << "a kept slot keeps what it was given";
  }
  EXPECT_NE(held[0], held[1]);
  for (int i = 0; i < 2; ++i) {
    held[i]->index = i;
    work.submit(held[i]);
  }
  // Both slots are in use: a third job waits until one is released.
  std::atomic<bool> third{false};
  WORK_THREAD producer;
  ASSERT_TRUE(producer.start([&] {
    Job* job = work.acquire();
    third = true;
    job->index = 2;
    work.submit(job);
    work.close();
  }));
  Job* first = work.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 0);
  EXPECT_FALSE(third);
  work.release(first);
  std::vector<int> rest;
  while (Job* job = work.next()) {
    rest.push_back(job->index);
    work.release(job);
  }
  producer.join();
  work.finish();
  EXPECT_TRUE(third);
  EXPECT_EQ(rest, (std::vector<int>{1, 2}));
}

TEST(OrderedWorkThreaded, StopReleasesAWaitingProducerAndConsumer) {
  ORDERED_WORK<Job> work(2);
  ASSERT_EQ(work.start(2, slowWork), 2u);
  std::atomic<bool> producerGaveUp{false};
  WORK_THREAD producer;
  ASSERT_TRUE(producer.start([&] {
    for (int i = 0;; ++i) {
      Job* job = work.acquire();  // waits: the consumer releases nothing
      if (job == nullptr) break;
      job->index = i;
      work.submit(job);
    }
    producerGaveUp = true;
  }));
  Job* first = work.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 0);
  work.stop();
  producer.join();
  EXPECT_TRUE(producerGaveUp);
  EXPECT_EQ(work.next(), nullptr);
  work.finish();
}

TEST(OrderedWorkThreaded, WorkerIndexesAreDistinctPerThread) {
  const unsigned workers = 4;
  ORDERED_WORK<Job> work(8);
  std::vector<std::thread::id> owner(workers);
  std::atomic<bool> clash{false};
  ASSERT_EQ(work.start(workers, [&](Job* job, unsigned worker) {
    // A worker's index is its own: what a caller keeps per index (a coder)
    // is never used by two threads.
    if (owner[worker] == std::thread::id()) owner[worker] = std::this_thread::get_id();
    if (owner[worker] != std::this_thread::get_id()) clash = true;
    slowWork(job, worker);
  }), workers);
  for (int i = 0; i < 64; ++i) {
    Job* job = work.acquire();
    job->index = i;
    work.submit(job);
    if (i % 8 == 7) {
      for (int k = 0; k < 8; ++k) work.release(work.next());
    }
  }
  work.close();
  EXPECT_EQ(work.next(), nullptr);
  work.finish();
  EXPECT_FALSE(clash);
}

// Reading workers read in turn and work side by side: the jobs come out in
// the order they were read, no worker has more than its share in use, and
// each worker rests once the reading is over.
TEST(OrderedWorkThreaded, ReadingWorkersHandOnInReadOrderWithinTheirShares) {
  const struct {
    unsigned workers;
    unsigned share;
    int jobs;
  } cases[] = {{2, 1, 100}, {4, 2, 500}, {3, 3, 0}};
  for (const auto& c : cases) {
    ORDERED_WORK<Job> work(static_cast<size_t>(c.workers) * c.share);
    int read = 0;  // under the reading
    std::vector<std::atomic<int>> inUse(c.workers);
    std::atomic<bool> overShare{false};
    std::atomic<unsigned> rested{0};
    ASSERT_EQ(work.startReading(
                  c.workers, c.share,
                  [&](Job* job, unsigned worker) {
                    if (read == c.jobs) return false;
                    if (++inUse[worker] > static_cast<int>(c.share)) overShare = true;
                    job->index = read++;
                    job->reader = worker;
                    return true;
                  },
                  slowWork, [&](unsigned) { ++rested; }),
              c.workers);
    std::vector<int> seen;
    while (Job* job = work.next()) {
      EXPECT_EQ(job->result, job->index * 2);
      seen.push_back(job->index);
      --inUse[job->reader];
      work.release(job);
    }
    work.stop();
    work.finish();
    EXPECT_FALSE(overShare);
    EXPECT_EQ(rested.load(), c.workers);
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.jobs));
    for (int i = 0; i < c.jobs; ++i) EXPECT_EQ(seen[i], i);
  }
}

// What the jobs in flight hold stays within the budget, but for a job
// larger than the budget, which holds its bytes alone.
TEST(OrderedWorkThreaded, TheBudgetBoundsWhatJobsHoldAndALargerJobGoesAlone) {
  ORDERED_WORK<Job> work(8);
  work.setBudget(300);
  int read = 0;
  ASSERT_EQ(work.startReading(
                4, 2,
                [&](Job* job, unsigned) {
                  if (read == 60) return false;
                  job->index = read++;
                  if (job->index % 20 == 19) return work.hold(job, 1000);
                  // Held in full while read, kept in part.
                  if (!work.hold(job, 200)) return false;
                  work.letGo(job, 100);
                  return true;
                },
                slowWork, nullptr),
            4u);
  int count = 0;
  while (Job* job = work.next()) {
    ++count;
    work.release(job);
  }
  work.finish();
  EXPECT_EQ(count, 60);
  EXPECT_LE(work.peakHeld(), 1000u);
  EXPECT_GE(work.peakHeld(), 1000u);

  // Without the larger jobs, the budget itself.
  ORDERED_WORK<Job> small(8);
  small.setBudget(300);
  read = 0;
  ASSERT_EQ(small.startReading(
                4, 2,
                [&](Job* job, unsigned) {
                  if (read == 60) return false;
                  job->index = read++;
                  return small.hold(job, 100);
                },
                slowWork, nullptr),
            4u);
  while (Job* job = small.next()) small.release(job);
  small.finish();
  EXPECT_LE(small.peakHeld(), 300u);
}

// A stop ends reading workers that wait for their slots and a read that
// waits for the budget.
TEST(OrderedWorkThreaded, StopEndsReadingWorkersWaitingForSlotsOrBudget) {
  ORDERED_WORK<Job> work(4);
  work.setBudget(100);
  std::atomic<int> refused{0};
  std::atomic<int> read{0};
  ASSERT_EQ(work.startReading(
                2, 2,
                [&](Job* job, unsigned) {
                  job->index = read++;
                  if (work.hold(job, 100)) return true;
                  ++refused;
                  return false;
                },
                slowWork, nullptr),
            2u);
  Job* first = work.next();  // held: the next read waits for the budget
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 0);
  // A thread may be started before it runs: the stop comes once the next
  // read waits.
  while (read.load() < 2) std::this_thread::yield();
  work.stop();
  work.finish();
  EXPECT_GE(refused.load(), 1);
}

// Once the threads run, handing jobs on takes no memory: with the heap
// refusing every block, reading workers' jobs and a producer's jobs still
// come out, all of them and in order (a hand-over that allocated would end
// the process on a worker's thread, or throw in the producer).
TEST(OrderedWorkThreaded, HandingJobsOnAllocatesNothing) {
  const int kJobs = 300;  // many times what any queue's first block holds
  for (bool reading : {true, false}) {
    ORDERED_WORK<Job> work(6);
    std::atomic<bool> go{false};
    std::atomic<bool> refused{false};
    int read = 0;  // under the reading
    auto twice = [](Job* job, unsigned) { job->result = job->index * 2; };
    WORK_THREAD producer;
    if (reading) {
      ASSERT_EQ(work.startReading(3, 2,
                                  [&](Job* job, unsigned) {
                                    while (!go) std::this_thread::yield();
                                    if (read == kJobs) return false;
                                    job->index = read++;
                                    return true;
                                  },
                                  twice, nullptr),
                3u);
    } else {
      ASSERT_EQ(work.start(3, twice), 3u);
      ASSERT_TRUE(producer.start([&] {
        while (!go) std::this_thread::yield();
        try {
          for (int i = 0; i < kJobs; ++i) {
            Job* job = work.acquire();
            job->index = i;
            work.submit(job);
          }
          work.close();
        } catch (const std::bad_alloc&) {
          refused = true;
          work.stop();
        }
      }));
    }
    std::vector<int> seen;
    seen.reserve(kJobs);
    bool doubled = true;
    {
      watched_heap::Refusal refusal;
      go = true;
      while (Job* job = work.next()) {
        doubled = doubled && job->result == job->index * 2;
        seen.push_back(job->index);
        work.release(job);
      }
      producer.join();
    }
    work.stop();
    work.finish();
    EXPECT_FALSE(refused) << reading;
    EXPECT_TRUE(doubled) << reading;
    ASSERT_EQ(seen.size(), static_cast<size_t>(kJobs)) << reading;
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[i], i);
  }
}

}  // namespace
