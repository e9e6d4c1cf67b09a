// Packing on threads (kezpack_threads.h): the reading thread reads each
// chunk's plain bytes, workers compress and encrypt chunks side by side, and
// the calling thread writes every header and body in order and calls the
// progress callback.
#include <cstdlib>
#include <string>

#include "chunk_encoder.h"
#include "chunk_header.h"
#include "kezpack_body.h"
#include "kezpack_packer.h"
#include "kezpack_threaded_run.h"
#include "kezpack_threads.h"
#include "kipper.h"
#include "rosetta.h"
#include "status.h"
#include "worker_memory.h"

namespace KEZPACK {

namespace {

// Where packing stands before a chunk: its index and the input's mark.
struct PackMark {
  int index = 0;
  Chunker::InputMark input;
};

struct PackJob : ThreadedJob<PackMark> {
  WorkBlock plain;
  // The body a worker made (malloc'd, the job's until it is written and
  // hashed).
  unsigned char* body = nullptr;
  int body_length = 0;

  void dropLent() {
    free(body);
    body = nullptr;
    body_length = 0;
  }
  ~PackJob() { dropLent(); }
};

class PackRun final : public ThreadedRun<PackJob, CHUNK_ENCODER, PackMark> {
 public:
  PackRun(Chunker* chunker, const SECRET_TEXT& password, FILE* output, unsigned workers,
          size_t slots, uint64_t plainSize, uint64_t chunkSize, int n, int* resumeAt)
      : ThreadedRun(chunker, output, workers, slots),
        password_(password),
        plain_size_(plainSize),
        chunk_size_(chunkSize),
        chunk_bytes_(chunkSize < plainSize ? chunkSize : plainSize),
        n_(n),
        resume_at_(resumeAt) {}
  ~PackRun() override { end(); }

 private:
  void prepare(PackJob* job) override { job->plain.resize(static_cast<size_t>(chunk_bytes_)); }
  bool prepareCoder(CHUNK_ENCODER* encoder) override {
    return encoder->reserve(static_cast<size_t>(chunk_bytes_));
  }
  Status resume(const PackMark& mark) override {
    if (!chunker_->rewindInput(mark.input)) return Status::ioError("failed to read from file", 0);
    *resume_at_ = mark.index;
    return Status();
  }

  Status readAll() override {
    for (int k = 0; k < n_; ++k) {
      const PackMark mark{k, chunker_->inputMark()};
      markReading(mark);
      uint64_t raw = 0;
      const std::string error = chunker_->nextChunk(plain_size_, chunk_size_, &raw);
      if (!error.empty()) return Status::other(error);
      PackJob* job = take(mark);
      if (job == nullptr) return Status();  // the run has stopped
      // Within the block every slot was given for the largest chunk.
      job->plain.resize(static_cast<size_t>(raw));
      const Status read = submitRead(job, &job->plain);
      if (!read.ok()) return read;
    }
    return Status();
  }

  void work(PackJob* job, CHUNK_ENCODER* encoder) override {
    job->dropLent();  // a body the run gave up on
    const int status = encoder->encode(job->plain.data(), job->plain.size());
    job->result = status != KIPPER::kSuccess
                      ? compressFailure(status)
                      : sealBody(*encoder, password_, &job->body, &job->body_length);
  }

  // The chunks' headers and bodies; the caller writes the tail.
  Status writeAll() override {
    while (PackJob* job = work_.next()) {
      const PackMark mark = job->mark;
      Status chunk;
      try {
        chunk = writeChunk(job);
      } catch (const std::bad_alloc&) {
        goOnAloneFrom(mark);
        return Status();
      }
      if (!chunk.ok() || goingOnAlone()) return chunk;
      if (mark.index + 1 < n_) {
        const Status progressed = progress(mark.index, n_);
        if (!progressed.ok()) return progressed;
      }
      written(mark.index);
    }
    return readerOutcome();
  }

  Status writeChunk(PackJob* job) {
    Status worked;
    if (!ready(job, &worked)) return worked;
    std::string text;
    std::string error;
    try {
      const ROSETTA header =
          CHUNK_HEADER::chunkTree(job->mark.index, static_cast<int>(job->plain.size()),
                                  job->body_length, n_, static_cast<long long>(plain_size_));
      error = Chunker::metaText(header, &text);
    } catch (...) {
      work_.release(job);
      throw;
    }
    if (!error.empty()) {
      work_.release(job);
      return Status::other(error);
    }
    if (!output_.copy(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
      work_.release(job);
      return Status::ioError("failed to write to file", 0);
    }
    if (!lend(job, job->body, static_cast<size_t>(job->body_length))) {
      return Status::ioError("failed to write to file", 0);
    }
    return Status();
  }

  const SECRET_TEXT& password_;  // the caller's, for the run
  const uint64_t plain_size_;
  const uint64_t chunk_size_;
  const uint64_t chunk_bytes_;  // the largest chunk
  const int n_;
  int* const resume_at_;
};

}  // namespace

Status packOnThreads(Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                     uint64_t plainSize, uint64_t chunkSize, int n, ThreadedEnd* end,
                     int* resumeAt) {
  *end = ThreadedEnd::kNotRun;
  *resumeAt = 0;
  // A larger chunk is compressed in pieces on the run's own thread, with
  // its compressed bytes alone held whole.
  if (chunkSize > kWorkingPlain) return Status();
  // As many workers as their formula fits, or none.
  const uint64_t chunkBytes = chunkSize < plainSize ? chunkSize : plainSize;
  const unsigned workers = WORKER_MEMORY::workersThatFit(
      workersFor(static_cast<size_t>(n), password),
      WORKER_MEMORY::compressingWorker(chunkBytes, bodyBound(chunkBytes)), sharedBytes(0));
  if (workers == 0) return Status();
  return runOnThreads<PackRun>(end, chunker, password, output, workers, jobSlots(workers, n),
                               plainSize, chunkSize, n, resumeAt);
}

}  // namespace KEZPACK
