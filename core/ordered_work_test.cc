#include "ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "work_thread.h"

namespace {

struct Job {
  int index = -1;
  long long result = 0;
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

}  // namespace
