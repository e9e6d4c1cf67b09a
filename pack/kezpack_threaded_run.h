// KEZPACK::ThreadedRun: the scaffold of the threaded pack and unpack runs
// (kezpack_threads.h): how many workers a run gets, the bound on what a job
// holds, the job slots with a coder for each worker, the memory made before
// the threads start, the reading thread with what it hands back, the output
// written by the calling thread, the hand-back of a run short of memory, and
// the order in which a run starts and shuts down.
//
// Threads: the reading thread owns the Chunker's input side while it runs;
// the calling thread owns the output (stream, count) and drives the output
// digest; the reader's result, exception and mark are read only after it is
// joined. Internal to the packer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "digest_thread.h"
#include "kezpack_chunker.h"
#include "kezpack_packer.h"
#include "kezpack_threads.h"
#include "ordered_work.h"
#include "secret_text.h"
#include "work_thread.h"

namespace KEZPACK {

// The largest chunk a worker holds whole, and the largest body of such a
// chunk (the zlib stream of bytes that do not compress, as a blob).
constexpr uint64_t kWorkingPlain = Packer::kDefaultChunkSize;
uint64_t bodyBound(uint64_t plain);

// Jobs in flight per worker: one being worked, one read ahead or waiting
// to be written.
constexpr unsigned kJobsPerWorker = 2;

// The job slots of a run of chunkCount chunks with workers workers: no more
// than there are chunks, since every slot's memory is fresh to the run.
size_t jobSlots(unsigned workers, int chunkCount);

// Address space a started thread holds (its stack and guard page).
constexpr uint64_t kThreadSpace = WORK_THREAD::kStackSize + WORK_THREAD::kGuardSize;
// What a run makes once its threads have started, beyond the blocks,
// coders and stacks it made or counted before: a cipher for every body, the
// header trees, what each thread's allocator and cipher library keep for
// it. A margin, well above what they take.
constexpr uint64_t kRunningRoom = uint64_t(2) << 20;

// The address space a WorkBlock of n bytes takes, and what mapping one
// takes for a moment beyond it (a block is aligned within a wider mapping).
uint64_t blockSpace(uint64_t n);
uint64_t mappingRoom();

// The most workers, from workers down to 1, for which bytesFor(workers)
// bytes of address space are free now; 0 when not even one's are.
unsigned workersWithRoom(unsigned workers, const std::function<uint64_t(unsigned)>& bytesFor);

// The address space the threads of a run with workers workers take once
// started: the stacks of the workers and the reader, and the room the last
// of them to start looks for.
uint64_t threadSpace(unsigned workers);

// The address space a run with workers workers over chunkCount chunks needs
// free before it makes anything: every slot's blocks (slotSpace each),
// every worker's coder (coderSpace each), the calling thread's own
// (ownSpace), the threads, and the room the run makes as it goes.
uint64_t runSpace(unsigned workers, int chunkCount, uint64_t slotSpace, uint64_t coderSpace,
                  uint64_t ownSpace);

// A job's bytes: a block that grows to the largest size asked of it and is
// kept for the next job in the same slot, its bytes not cleared (whatever
// fills it writes every byte it hands on).
//
// A block of a large page or more is mapped on its own, aligned for the
// system's large pages and asked to be backed by them: each job of a run
// takes its block fresh, and on small pages a chunk's block costs thousands
// of page faults, which on a file of few chunks outweigh what the threads
// gain.
class WorkBlock {
 public:
  WorkBlock() = default;
  ~WorkBlock() { drop(); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  // Makes the block n bytes long; throws std::bad_alloc when it cannot.
  void resize(size_t n);
  unsigned char* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  void drop();

  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped for it, 0 when malloc'd
};

// Workers for a run under password whose work is worth shares workers: 0
// when the run is better kept on its own thread (one thread allowed, work
// for fewer than two workers, a key no cipher accepts; every chunk then
// fails alike, and the single-threaded run reports it).
unsigned workersFor(size_t shares, const SECRET_TEXT& password);

// The output of a threaded run, written in order by the calling thread.
class ThreadedOutput {
 public:
  explicit ThreadedOutput(FILE* stream) : stream_(stream) { digest_.start(); }
  // Writes n bytes: false when the write fails. The digest borrows the
  // bytes until it calls returned (at once when n is 0).
  bool lend(const unsigned char* bytes, size_t n, std::function<void()> returned);
  // Writes n bytes, which the digest copies.
  bool copy(const unsigned char* bytes, size_t n);
  uint64_t count() const { return count_; }
  // Waits until every byte is hashed (and every lent piece returned).
  void finish() { digest_state_ = digest_.finish(); }
  // After finish: the bytes written and their digest, to the chunker.
  void handTo(Chunker* chunker) const;

 private:
  bool write(const unsigned char* bytes, size_t n);

  FILE* stream_;
  uint64_t count_ = 0;
  DIGEST_THREAD digest_;
  XMD5 digest_state_;
};

// What every job of a threaded run carries beside its bytes. Mark says where
// the input stood before the job's chunk; its index is the chunk's.
template <class Mark>
struct ThreadedJob {
  Mark mark;
  std::string result;         // the worker's failure, "" when none
  std::exception_ptr thrown;  // what the worker's work threw
  bool short_of_memory = false;  // the worker found no memory for it
  // Frees what the job lent the output, once the output's digest is done
  // with it; nothing for bytes that stay in the job's slot.
  void dropLent() {}
};

// A threaded run: its job slots (ORDERED_WORK), a Coder for each worker,
// the reading thread and the output. The run itself is a final class that
// reads the jobs in order (readAll, on the reading thread), works them
// (work, on the workers) and writes them in order (writeAll, on the calling
// thread).
//
// Memory: run() makes the calling thread's own state (prepareRun), the
// slots' blocks (prepare) and the coders' state (prepareCoder) before any
// thread starts, keeps the workers to what was had, and fewer still until
// the room the run needs once it runs is free (its threads, threadSpace, and
// what it makes as it goes, runningRoom). A worker's work that finds no
// memory marks its job short of memory (a std::bad_alloc it throws does
// too), as a std::bad_alloc of the reader marks its chunk; the calling
// thread, reaching that chunk with nothing of it written, hands the rest of
// the run back (handBack): the run ends, and resume() puts the input back
// before that chunk.
//
// Shutdown: end() stops the jobs, wakes a reader that waits on the calling
// thread for anything but a slot (stopReading), joins the reader, then the
// workers, then waits for the output's digest to give back every job lent
// to it; once. The final class's destructor calls end(): the threads run
// its overrides and use the members of both, so every thread must be
// joined before any member goes, whatever order they are declared in.
template <class Job, class Coder, class Mark>
class ThreadedRun {
 public:
  ThreadedRun(Chunker* chunker, FILE* output, unsigned workers, size_t slots)
      : chunker_(chunker), output_(output), work_(slots) {
    for (unsigned i = 0; i < workers; ++i) coders_.emplace_back(new Coder);
  }
  virtual ~ThreadedRun() = default;
  ThreadedRun(const ThreadedRun&) = delete;
  ThreadedRun& operator=(const ThreadedRun&) = delete;

  // The memory made, the threads started, the jobs written in order. ""
  // with *how kNotRun, nothing read or written, when not even one worker's
  // memory or no thread can be had.
  std::string run(ThreadedEnd* how) {
    *how = ThreadedEnd::kNotRun;
    if (!madeBeforehand([this] { return prepareRun(); })) return "";
    const size_t slots = work_.keepPrepared(
        [this](Job* job) { return madeBeforehand([this, job] { return prepare(job), true; }); });
    // One slot is being read while the workers work the others.
    size_t workers = std::min(coders_.size(), slots > 1 ? slots - 1 : 0);
    size_t ready = 0;
    while (ready < workers &&
           madeBeforehand([this, ready] { return prepareCoder(coders_[ready].get()); })) {
      ++ready;
    }
    coders_.resize(workersWithRoom(static_cast<unsigned>(ready), [this](unsigned count) {
      return threadSpace(count) + runningRoom(count);
    }));
    if (coders_.empty() || !start()) return "";
    *how = ThreadedEnd::kFinished;
    std::string result;
    try {
      result = writeAll();
    } catch (...) {
      end();
      throw;
    }
    end();
    if (!result.empty()) return result;
    output_.handTo(chunker_);
    if (handing_back_) {
      *how = ThreadedEnd::kHandedBack;
      return resume(resume_mark_);
    }
    return "";
  }

 protected:
  // The calling thread's own state for the run: false (or a
  // std::bad_alloc) when it cannot be had.
  virtual bool prepareRun() { return true; }
  // Makes a slot's blocks; throws std::bad_alloc when they cannot be had.
  virtual void prepare(Job* job) = 0;
  // Makes what a coder needs for the run's chunks: false (or a
  // std::bad_alloc) when it cannot be had.
  virtual bool prepareCoder(Coder* coder) = 0;
  // What the run makes once its threads have started, beyond its threads'
  // stacks, the blocks and the coders: for a run with workers workers.
  virtual uint64_t runningRoom(unsigned workers) const = 0;
  // Reading thread: "" or the reader's failure.
  virtual std::string readAll() = 0;
  // Workers: records its failures in the job.
  virtual void work(Job* job, Coder* coder) = 0;
  // Calling thread: "" or the run's first failure; "" too once the run is
  // handed back.
  virtual std::string writeAll() = 0;
  // In end(), before the reader is joined.
  virtual void stopReading() {}
  // After end() of a run handed back: puts the input back where mark was
  // taken; "" or why it could not.
  virtual std::string resume(const Mark& mark) = 0;

  // Reader: where the input stands before the chunk it reads now, for its
  // failures for want of memory.
  void markReading(const Mark& mark) { reading_mark_ = mark; }
  // Reader: a free slot's job for the chunk the mark stands before, its
  // outcome cleared; null once the run has stopped.
  Job* take(const Mark& mark) {
    Job* job = work_.acquire();
    if (job == nullptr) return nullptr;
    job->mark = mark;
    job->result.clear();
    job->thrown = nullptr;
    job->short_of_memory = false;
    return job;
  }
  // Reader: fills block from the input and hands the job to the workers.
  std::string submitRead(Job* job, WorkBlock* block) {
    if (!chunker_->readBody(block->data(), block->size())) {
      work_.unuse(job);
      return "failed to read from file";
    }
    work_.submit(job);
    return "";
  }

  // Calling thread: whether the job is worked well and to be written. Else
  // the job is given back and *failure is its failure (what its worker
  // threw is thrown here), or "" when it found no memory and the run is
  // handed back from its chunk.
  bool ready(Job* job, std::string* failure) {
    failure->clear();
    if (!job->thrown && job->result.empty() && !job->short_of_memory) return true;
    const std::exception_ptr thrown = job->thrown;
    const bool short_of_memory = job->short_of_memory;
    const Mark mark = job->mark;
    *failure = job->result;
    work_.release(job);
    if (short_of_memory) {
      *failure = handBack(mark);
    } else if (thrown) {
      std::rethrow_exception(thrown);
    }
    return false;
  }
  // Calling thread: whether the run is being handed back.
  bool handingBack() const { return handing_back_; }
  // Calling thread: every byte of the chunk index is written (its progress
  // called).
  void written(int index) {
    written_index_ = index + 1;
    written_count_ = output_.count();
  }
  // Calling thread: the run is to be handed back from the chunk the mark
  // stands before, once it ends: "". Nothing of that chunk may have been
  // written; if it has, the run cannot go back, and fails for want of
  // memory as the chunk did (std::bad_alloc).
  std::string handBack(const Mark& mark) {
    if (mark.index != written_index_ || output_.count() != written_count_) throw std::bad_alloc();
    handing_back_ = true;
    resume_mark_ = mark;
    return "";
  }
  // Calling thread: writes n of the job's bytes, which the digest borrows;
  // the job goes back to its slot once it is done with them.
  bool lend(Job* job, const unsigned char* bytes, size_t n) {
    ORDERED_WORK<Job>* work = &work_;
    return output_.lend(bytes, n, [work, job] {
      job->dropLent();
      work->release(job);
    });
  }
  // Calling thread, once the reader has ended (every job is taken, or the
  // reader said it failed): its failure, or what it threw thrown here; when
  // it found no memory, the run is handed back from the chunk it was
  // reading.
  std::string readerOutcome() {
    reading_.join();
    if (read_short_) return handBack(reading_mark_);
    if (read_thrown_) std::rethrow_exception(read_thrown_);
    return read_result_;
  }

  // Stops whatever still runs and waits for every thread; once is enough.
  void end() {
    if (ended_) return;
    ended_ = true;
    work_.stop();
    stopReading();
    reading_.join();
    work_.finish();
    output_.finish();
  }

  Chunker* const chunker_;
  ThreadedOutput output_;
  ORDERED_WORK<Job> work_;

 private:
  // What make() makes before the threads start: false when it found no
  // memory.
  template <class Make>
  static bool madeBeforehand(Make make) {
    try {
      return make();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool start() {
    const unsigned started =
        work_.start(static_cast<unsigned>(coders_.size()), [this](Job* job, unsigned worker) {
          try {
            work(job, coders_[worker].get());
          } catch (const std::bad_alloc&) {
            job->short_of_memory = true;
          } catch (...) {
            job->thrown = std::current_exception();
          }
        });
    // The reader's outcome is read once it is joined.
    return started > 0 && reading_.start([this] {
      try {
        read_result_ = readAll();
      } catch (const std::bad_alloc&) {
        read_short_ = true;
      } catch (...) {
        read_thrown_ = std::current_exception();
      }
      work_.close();
    });
  }

  std::vector<std::unique_ptr<Coder>> coders_;
  WORK_THREAD reading_;
  std::string read_result_;
  std::exception_ptr read_thrown_;
  bool read_short_ = false;
  Mark reading_mark_;
  int written_index_ = 0;
  uint64_t written_count_ = 0;
  bool handing_back_ = false;
  Mark resume_mark_;
  bool ended_ = false;
};

// The allocator's free memory given back to the system, after a run that
// gave up its threads; counted when it was handed back.
void giveBackFreeMemory(ThreadedEnd end);

// Makes a Run of args and runs it (ThreadedRun::run); "" with *end kNotRun
// when it cannot be made. What the threads hold is made first; when it
// cannot all be had, the run goes on with fewer threads, or the caller on
// its own thread. All of it is given back before this returns; a run
// handed back gives the allocator's free memory back to the system too, for
// the single-threaded run that goes on.
template <class Run, class... Args>
std::string runOnThreads(ThreadedEnd* end, Args&&... args) {
  *end = ThreadedEnd::kNotRun;
  std::string result;
  {
    std::unique_ptr<Run> run;
    try {
      run.reset(new Run(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
      return "";
    }
    result = run->run(end);
  }
  if (*end != ThreadedEnd::kFinished) giveBackFreeMemory(*end);
  return result;
}

}  // namespace KEZPACK
