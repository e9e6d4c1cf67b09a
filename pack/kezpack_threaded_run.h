// KEZPACK::ThreadedRun: the scaffold of the threaded pack and unpack runs
// (kezpack_threads.h): the job slots with a coder for each worker, the
// memory made before the threads start, the reading thread with what it
// hands on, the output written by the calling thread, the hand-back of a
// run short of memory, and the order in which a run starts and shuts down.
// How many workers a run gets is WORKER_MEMORY's rule.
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

#include "kezpack_chunker.h"
#include "kezpack_packer.h"
#include "kezpack_threaded_output.h"
#include "kezpack_threads.h"
#include "kezpack_work_block.h"
#include "ordered_work.h"
#include "secret_text.h"
#include "status.h"
#include "work_thread.h"

namespace KEZPACK {

// The largest chunk a worker holds whole, and the largest body of such a
// chunk (the zlib stream of bytes that do not compress, as a blob).
constexpr uint64_t kWorkingPlain = Packer::kDefaultChunkSize;
uint64_t bodyBound(uint64_t plain);

// The job slots of a run of chunkCount chunks with workers workers
// (WORKER_MEMORY::kJobsPerWorker each): no more than there are chunks,
// since every slot's memory is fresh to the run.
size_t jobSlots(unsigned workers, int chunkCount);

// What a run holds beside its workers (WORKER_MEMORY): the reading thread's
// and the output digest's stacks, what making a block maps beyond it, and
// the calling thread's own (ownBytes).
uint64_t sharedBytes(uint64_t ownBytes);

// Workers for a run under password whose work is worth shares workers: 0
// when the run is better kept on its own thread (one thread allowed, work
// for fewer than two workers, a key no cipher accepts; every chunk then
// fails alike, and the single-threaded run reports it).
unsigned workersFor(size_t shares, const SECRET_TEXT& password);

// What every job of a threaded run carries beside its bytes. Mark says where
// the input stood before the job's chunk; its index is the chunk's.
template <class Mark>
struct ThreadedJob {
  Mark mark;
  Status result;              // the worker's failure: kNoMemory hands the run back
  std::exception_ptr thrown;  // what the worker's work threw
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
// thread starts, and keeps the workers to what was had. A worker's work
// that finds no memory marks its job short of memory (a std::bad_alloc it
// throws does too), as a std::bad_alloc of the reader marks its chunk; the
// calling thread, reaching that chunk with nothing of it written, hands the
// rest of the run back (goOnAloneFrom): the run ends, and resume() puts the
// input back before that chunk.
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

  // The memory made, the threads started, the jobs written in order: the
  // run's first failure, or ok. Ok with *how kNotRun, nothing read or
  // written, when not even one worker's memory or no thread can be had.
  Status run(ThreadedEnd* how) {
    *how = ThreadedEnd::kNotRun;
    if (!madeBeforehand([this] { return prepareRun(); })) return Status();
    const size_t slots = work_.keepPrepared(
        [this](Job* job) { return madeBeforehand([this, job] { return prepare(job), true; }); });
    // One slot is being read while the workers work the others.
    const size_t workers = std::min(coders_.size(), slots > 1 ? slots - 1 : 0);
    size_t ready = 0;
    while (ready < workers &&
           madeBeforehand([this, ready] { return prepareCoder(coders_[ready].get()); })) {
      ++ready;
    }
    coders_.resize(ready);
    if (coders_.empty() || !start()) return Status();
    *how = ThreadedEnd::kFinished;
    Status result;
    try {
      result = writeAll();
    } catch (...) {
      end();
      throw;
    }
    end();
    if (!result.ok()) return result;
    output_.handTo(chunker_);
    if (alone_) {
      *how = ThreadedEnd::kHandedBack;
      return resume(alone_from_);
    }
    return Status();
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
  // Reading thread: the reader's failure, or ok.
  virtual Status readAll() = 0;
  // Workers: records its failures in the job.
  virtual void work(Job* job, Coder* coder) = 0;
  // Calling thread: the run's first failure; ok when every job is written,
  // and once the run is handed back (goingOnAlone).
  virtual Status writeAll() = 0;
  // In end(), before the reader is joined.
  virtual void stopReading() {}
  // After end() of a run handed back: puts the input back where mark was
  // taken; ok, or why it could not.
  virtual Status resume(const Mark& mark) = 0;

  // Reader: where the input stands before the chunk it reads now, for its
  // failures for want of memory.
  void markReading(const Mark& mark) { reading_mark_ = mark; }
  // Reader: a free slot's job for the chunk the mark stands before, its
  // outcome cleared; null once the run has stopped.
  Job* take(const Mark& mark) {
    Job* job = work_.acquire();
    if (job == nullptr) return nullptr;
    job->mark = mark;
    job->result = Status();
    job->thrown = nullptr;
    return job;
  }
  // Reader: fills block from the input and hands the job to the workers.
  Status submitRead(Job* job, WorkBlock* block) {
    if (!chunker_->readBody(block->data(), block->size())) {
      work_.unuse(job);
      return Status::ioError("failed to read from file", 0);
    }
    work_.submit(job);
    return Status();
  }

  // Calling thread: whether the job is worked well and to be written. Else
  // the job is given back and *failure is its failure (what its worker
  // threw is thrown here), or ok when it found no memory and the run is
  // handed back from its chunk.
  bool ready(Job* job, Status* failure) {
    *failure = Status();
    if (!job->thrown && job->result.ok()) return true;
    const std::exception_ptr thrown = job->thrown;
    const Mark mark = job->mark;
    *failure = job->result;
    work_.release(job);
    if (failure->isNoMemory()) {
      *failure = Status();
      goOnAloneFrom(mark);
    } else if (thrown) {
      std::rethrow_exception(thrown);
    }
    return false;
  }
  // Calling thread: whether the run is being handed back.
  bool goingOnAlone() const { return alone_; }
  // Calling thread: every byte of the chunk index is written (its progress
  // called).
  void written(int index) {
    written_index_ = index + 1;
    written_count_ = output_.count();
  }
  // Calling thread: the run is to be handed back from the chunk the mark
  // stands before, once it ends. Nothing of that chunk may have been
  // written; if it has, the run cannot go back, and fails for want of
  // memory as the chunk did (std::bad_alloc).
  void goOnAloneFrom(const Mark& mark) {
    if (mark.index != written_index_ || output_.count() != written_count_) throw std::bad_alloc();
    alone_ = true;
    alone_from_ = mark;
  }
  // Calling thread: the progress callback for chunk index of count, with
  // the bytes written so far; its failure is the run's.
  Status progress(int index, int count) {
    const std::string failure =
        Packer::progress(index, count, static_cast<long long>(output_.count()));
    return failure.empty() ? Status() : Status::other(failure);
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
  // reading (ok).
  Status readerOutcome() {
    reading_.join();
    if (read_short_) {
      goOnAloneFrom(reading_mark_);
      return Status();
    }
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
            job->result = Status::noMemory("out of memory");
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
  Status read_result_;
  std::exception_ptr read_thrown_;
  bool read_short_ = false;
  Mark reading_mark_;
  int written_index_ = 0;
  uint64_t written_count_ = 0;
  bool alone_ = false;  // handed back: the calling thread goes on alone
  Mark alone_from_;
  bool ended_ = false;
};

// Counts a run handed back (kezpack_threads_testing.h).
void countHandedBack();

// Makes a Run of args and runs it (ThreadedRun::run); ok with *end kNotRun
// when it cannot be made. What the threads hold is made first; when it
// cannot all be had, the run goes on with fewer threads, or the caller on
// its own thread. All of it is given back before this returns.
template <class Run, class... Args>
Status runOnThreads(ThreadedEnd* end, Args&&... args) {
  *end = ThreadedEnd::kNotRun;
  Status result;
  {
    std::unique_ptr<Run> run;
    try {
      run.reset(new Run(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
      return Status();
    }
    result = run->run(end);
  }
  if (*end == ThreadedEnd::kHandedBack) countHandedBack();
  return result;
}

}  // namespace KEZPACK
