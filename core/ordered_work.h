// ORDERED_WORK: independent jobs worked by a pool of threads and handed on
// in the order they were made: the shape of every threaded run of the suite
// (chunks of a packed file, records of a dataset), where one thread reads
// the input in order, workers transform pieces of it side by side, and one
// thread writes the results in order.
//
// The jobs live in a fixed number of slots, so memory is set by the program
// (slots times what a job holds), never by the input:
//   producer  acquire() a free slot (waits while all are in use), fill it,
//             submit() it; close() after the last;
//   workers   run work(job, worker index) on submitted jobs, oldest first;
//   consumer  next() gives the oldest submitted job once it is worked (waits
//             for it), or null after close() when all are taken; release()
//             puts a job's slot back once everything is done with it, from
//             whichever thread is last to use it.
// stop() ends a run early (the consumer's failure): acquire() and next()
// give null from then on and workers skip what is left.
//
// Reading workers (startReading) are their own producer, where reading a
// piece is quick beside working it: each takes a slot (at most its share at
// once, so that what a worker's jobs hold stays bounded), fills it by read()
// while no other worker reads, which gives the job its place in the order,
// and works it. A byte budget bounds what the jobs hold from hold() until
// release(); a job larger than the budget holds its bytes alone.
//
// Threads: a job belongs to one thread at a time, handed on under the lock:
// the producer's from acquire to submit, one worker's while it works it (a
// reading worker's from taking its slot), the consumer's from next until it
// releases it (or lends it on). The workers' threads are the object's; the
// producer and the consumer are the caller's. work(), read() and rest() must
// not throw; they record their failures in the job.
// Memory: everything the object needs is made with it; handing a job on
// (acquire, submit, a reading worker's turn, next, release) allocates
// nothing, so that a run short of memory fails only where its own work
// does, never in the hand-over between its threads.
// Ownership: the object owns the jobs and its worker threads; finish() (or
// destruction) stops the workers and joins them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "work_thread.h"

template <class Job>
class ORDERED_WORK {
 public:
  using Work = std::function<void(Job* job, unsigned worker)>;
  using Read = std::function<bool(Job* job, unsigned worker)>;
  using Rest = std::function<void(unsigned worker)>;

  explicit ORDERED_WORK(size_t slots) : pending_(slots), order_(slots) {
    free_.reserve(slots);
    for (size_t i = 0; i < slots; ++i) {
      jobs_.push_back(std::unique_ptr<Entry>(new Entry));
      free_.push_back(jobs_.back().get());
      entries_[&jobs_.back()->job] = jobs_.back().get();
    }
  }
  ~ORDERED_WORK() { finish(); }
  ORDERED_WORK(const ORDERED_WORK&) = delete;
  ORDERED_WORK& operator=(const ORDERED_WORK&) = delete;

  // Before start: prepares the slots' jobs in turn (prepare makes what a
  // job holds, such as its buffers, and says whether it could); the slots
  // from the first that could not be prepared on are given up, with what
  // their jobs hold. The number of slots kept.
  size_t keepPrepared(const std::function<bool(Job* job)>& prepare) {
    size_t kept = 0;
    while (kept < jobs_.size() && prepare(&jobs_[kept]->job)) ++kept;
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = kept; i < jobs_.size(); ++i) entries_.erase(&jobs_[i]->job);
    jobs_.resize(kept);
    free_.clear();
    for (const std::unique_ptr<Entry>& entry : jobs_) free_.push_back(entry.get());
    return kept;
  }

  // Starts up to `workers` threads running work; the number started, which
  // may be fewer (none when the system refuses every thread).
  unsigned start(unsigned workers, Work work) {
    work_ = std::move(work);
    return startThreads(workers, &ORDERED_WORK::runWorker);
  }
  // The same for reading workers, each with at most `share` slots in use
  // (there must be slots for every share: a worker waits for its own). The
  // first read() that gives false (nothing more to read) closes the run;
  // each worker then runs rest(), which returns once stop() has been called,
  // and ends, as it does once stopped.
  unsigned startReading(unsigned workers, unsigned share, Read read, Work work, Rest rest) {
    read_ = std::move(read);
    rest_ = std::move(rest);
    work_ = std::move(work);
    share_ = share;
    in_use_.assign(workers, 0);
    turns_.reset(new std::condition_variable[workers]);
    return startThreads(workers, &ORDERED_WORK::runReader);
  }

  // Before start: the most bytes the jobs in flight may hold.
  void setBudget(size_t bytes) { budget_ = bytes; }
  // Adds bytes to what the job holds, waiting until the budget allows them
  // or no job holds any; false, with nothing added, once stopped.
  bool hold(Job* job, size_t bytes) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return stopped_ || held_ == 0 || held_ + bytes <= budget_; });
    if (stopped_) return false;
    entryOf(job)->held += bytes;
    held_ += bytes;
    if (held_ > peak_held_) peak_held_ = held_;
    return true;
  }
  // Gives back bytes of what the job holds.
  void letGo(Job* job, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    entryOf(job)->held -= bytes;
    held_ -= bytes;
    changed_.notify_all();
  }
  // The most bytes held at once.
  size_t peakHeld() const {
    std::lock_guard<std::mutex> hold(lock_);
    return peak_held_;
  }

  // Producer.
  Job* acquire() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    Entry* entry = free_.back();
    free_.pop_back();
    return &entry->job;
  }
  void submit(Job* job) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry* entry = entryOf(job);
    entry->worked = false;
    order_.push_back(entry);
    pending_.push_back(entry);
    // One job, one worker: waking them all would have them queue on the
    // lock for it, a cost on every job that grows with the workers.
    work_to_do_.notify_one();
  }
  // Gives back a job acquired and not submitted.
  void unuse(Job* job) { release(job); }
  void close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    ready_.notify_all();
  }

  // Consumer.
  Job* next() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] {
      return stopped_ || (!order_.empty() && order_.front()->worked) ||
             (closed_ && order_.empty());
    });
    if (stopped_ || order_.empty()) return nullptr;
    Entry* entry = order_.front();
    order_.pop_front();
    return &entry->job;
  }
  void release(Job* job) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry* entry = entryOf(job);
    held_ -= entry->held;
    entry->held = 0;
    free_.push_back(entry);
    if (turns_ != nullptr) {
      --in_use_[entry->worker];
      turns_[entry->worker].notify_one();
    }
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    wakeAll();
  }

  // Stops the workers once the jobs submitted are worked (at once after
  // stop()) and joins them.
  void finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
      wakeAll();
    }
    for (const std::unique_ptr<WORK_THREAD>& thread : threads_) thread->join();
    threads_.clear();
  }

 private:
  struct Entry {
    Job job;
    bool worked = false;
    size_t held = 0;      // of the budget
    unsigned worker = 0;  // a reading worker's, whose share it takes
  };
  Entry* entryOf(Job* job) const { return entries_.at(job); }
  void wakeAll() {
    changed_.notify_all();
    work_to_do_.notify_all();
    ready_.notify_all();
    for (size_t i = 0; turns_ != nullptr && i < in_use_.size(); ++i) turns_[i].notify_one();
  }

  unsigned startThreads(unsigned workers, void (ORDERED_WORK::*run)(unsigned worker)) {
    unsigned started = 0;
    for (unsigned i = 0; i < workers; ++i) {
      threads_.push_back(std::unique_ptr<WORK_THREAD>(new WORK_THREAD));
      if (!threads_.back()->start([this, run, i] { (this->*run)(i); })) break;
      ++started;
    }
    return started;
  }

  void runWorker(unsigned worker) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_to_do_.wait(hold, [this] { return stopped_ || ending_ || !pending_.empty(); });
      if (stopped_ || pending_.empty()) return;
      Entry* entry = pending_.front();
      pending_.pop_front();
      hold.unlock();
      work_(&entry->job, worker);
      hold.lock();
      entry->worked = true;
      ready_.notify_all();
    }
  }

  void runReader(unsigned worker) {
    for (;;) {
      Entry* entry = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        turns_[worker].wait(hold, [&] {
          return stopped_ || ending_ || (!free_.empty() && in_use_[worker] < share_);
        });
        if (stopped_ || ending_) break;
        entry = free_.back();
        free_.pop_back();
        entry->worker = worker;
        ++in_use_[worker];
      }
      std::unique_lock<std::mutex> reading(reading_);
      const bool read = read_(&entry->job, worker);
      if (read) {
        // In the order of the reading.
        std::lock_guard<std::mutex> hold(lock_);
        entry->worked = false;
        order_.push_back(entry);
      }
      reading.unlock();
      if (!read) {
        release(&entry->job);
        close();
        break;
      }
      work_(&entry->job, worker);
      std::lock_guard<std::mutex> hold(lock_);
      entry->worked = true;
      ready_.notify_all();
    }
    if (rest_) rest_(worker);
  }

  std::vector<std::unique_ptr<Entry>> jobs_;
  std::unordered_map<const Job*, Entry*> entries_;  // fixed once made
  std::vector<std::unique_ptr<WORK_THREAD>> threads_;
  Work work_;
  Read read_;
  Rest rest_;
  std::mutex reading_;  // one read() at a time
  mutable std::mutex lock_;
  // The consumer waits for ready_ (a job worked, the run closed), a worker
  // for work_to_do_ (a job submitted), a reading worker for its turn (a
  // slot of its share free), everyone else for changed_ (a slot free, bytes
  // given back).
  std::condition_variable changed_;
  std::condition_variable work_to_do_;
  std::condition_variable ready_;
  std::unique_ptr<std::condition_variable[]> turns_;  // by reading worker
  std::vector<Entry*> free_;
  unsigned share_ = 0;
  std::vector<unsigned> in_use_;  // a reading worker's slots, by worker
  size_t budget_ = ~size_t(0);
  size_t held_ = 0;
  size_t peak_held_ = 0;
  // Entries in the order they came, each at most once: room for every slot,
  // made with the object.
  class Queue {
   public:
    explicit Queue(size_t slots) : entries_(slots > 0 ? slots : 1) {}
    bool empty() const { return size_ == 0; }
    Entry* front() const { return entries_[first_]; }
    void push_back(Entry* entry) {
      entries_[(first_ + size_) % entries_.size()] = entry;
      ++size_;
    }
    void pop_front() {
      first_ = (first_ + 1) % entries_.size();
      --size_;
    }

   private:
    std::vector<Entry*> entries_;
    size_t first_ = 0;
    size_t size_ = 0;
  };
  Queue pending_;  // submitted, not yet taken by a worker
  Queue order_;    // submitted, not yet taken by the consumer
  bool closed_ = false;
  bool stopped_ = false;
  bool ending_ = false;
};
