// KEZPACK::ThreadedRun: the scaffold of the threaded pack and unpack runs
// (kezpack_threads.h): how many workers a run gets, the bound on what a job
// holds, the job slots with a coder for each worker, the reading thread with
// what it hands back, the output written by the calling thread, and the
// order in which a run starts and shuts down.
//
// Threads: the reading thread owns the Chunker's input side while it runs;
// the calling thread owns the output (stream, count) and drives the output
// digest; the reader's result and exception are read only after it is
// joined. Internal to the packer.
#pragma once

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

// A job's bytes: a block that grows to the largest size asked of it and is
// kept for the next job in the same slot, its bytes not cleared (whatever
// fills it writes every byte it hands on).
//
// A block of a chunk's size is mapped on its own, aligned for the system's
// large pages and asked to be backed by them: each job of a run takes its
// block fresh, and on small pages a chunk's block costs thousands of page
// faults, which on a file of few chunks outweigh what the threads gain.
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

// Workers for a run of chunkCount chunks under password, each with at least
// chunksPerWorker chunks to work: 0 when the run is better kept on its own
// thread (one thread allowed, fewer than two workers' chunks, a key no
// cipher accepts; every chunk then fails alike, and the single-threaded run
// reports it).
unsigned workersFor(int chunkCount, int chunksPerWorker, const SECRET_TEXT& password);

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

// What every job of a threaded run carries beside its bytes.
struct ThreadedJob {
  int index = 0;
  std::string result;         // the worker's failure, "" when none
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
// Shutdown: end() stops the jobs, wakes a reader that waits on the calling
// thread for anything but a slot (stopReading), joins the reader, then the
// workers, then waits for the output's digest to give back every job lent
// to it; once. The final class's destructor calls end(): the threads run
// its overrides and use the members of both, so every thread must be
// joined before any member goes, whatever order they are declared in.
template <class Job, class Coder>
class ThreadedRun {
 public:
  ThreadedRun(Chunker* chunker, FILE* output, unsigned workers, size_t slots)
      : chunker_(chunker), output_(output), work_(slots) {
    for (unsigned i = 0; i < workers; ++i) coders_.emplace_back(new Coder);
  }
  virtual ~ThreadedRun() = default;
  ThreadedRun(const ThreadedRun&) = delete;
  ThreadedRun& operator=(const ThreadedRun&) = delete;

  // The blocks of every slot (prepare), made before any thread starts, with
  // the workers kept to the slots that found memory; the threads started;
  // the jobs written in order. "" with *ran untouched, nothing read or
  // written, when no slot for one worker or no thread can be had.
  std::string run(bool* ran) {
    const size_t slots = work_.keepPrepared([this](Job* job) {
      try {
        prepare(job);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    });
    // One slot is being read while the workers work the others.
    const size_t fit = slots > 1 ? slots - 1 : 0;
    if (fit < coders_.size()) coders_.resize(fit);
    if (coders_.empty() || !start()) return "";
    *ran = true;
    std::string result;
    try {
      result = writeAll();
    } catch (...) {
      end();
      throw;
    }
    end();
    if (result.empty()) output_.handTo(chunker_);
    return result;
  }

 protected:
  // Makes a slot's blocks; throws std::bad_alloc when they cannot be had.
  virtual void prepare(Job* job) = 0;
  // Reading thread: "" or the reader's failure.
  virtual std::string readAll() = 0;
  // Workers: records its failures in the job.
  virtual void work(Job* job, Coder* coder) = 0;
  // Calling thread: "" or the run's first failure.
  virtual std::string writeAll() = 0;
  // In end(), before the reader is joined.
  virtual void stopReading() {}

  // Reader: a free slot's job for chunk index, its outcome cleared; null
  // once the run has stopped.
  Job* take(int index) {
    Job* job = work_.acquire();
    if (job == nullptr) return nullptr;
    job->index = index;
    job->result.clear();
    job->thrown = nullptr;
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

  // Calling thread: "" for a job worked well, else its failure (what its
  // worker threw is thrown here), the job given back.
  std::string failureOf(Job* job) {
    if (!job->thrown && job->result.empty()) return "";
    const std::exception_ptr thrown = job->thrown;
    const std::string result = job->result;
    work_.release(job);
    if (thrown) std::rethrow_exception(thrown);
    return result;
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
  // reader said it failed): its failure, or what it threw thrown here.
  std::string readerOutcome() {
    reading_.join();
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
  bool start() {
    const unsigned started =
        work_.start(static_cast<unsigned>(coders_.size()), [this](Job* job, unsigned worker) {
          try {
            work(job, coders_[worker].get());
          } catch (...) {
            job->thrown = std::current_exception();
          }
        });
    // The reader's outcome is read once it is joined.
    return started > 0 && reading_.start([this] {
      try {
        read_result_ = readAll();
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
  bool ended_ = false;
};

// Makes a Run of args and runs it (ThreadedRun::run); "" with *ran
// untouched when it cannot be made. What the threads hold is made first;
// when it cannot all be had, the run goes on with fewer threads, or the
// caller on its own thread.
template <class Run, class... Args>
std::string runOnThreads(bool* ran, Args&&... args) {
  std::unique_ptr<Run> run;
  try {
    run.reset(new Run(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return "";
  }
  return run->run(ran);
}

}  // namespace KEZPACK
