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

namespace KEZPACK {

namespace {

// What zlib's deflate keeps per stream at the default level, with a margin.
constexpr uint64_t kCompressorState = uint64_t(1) << 20;

struct PackJob : ThreadedJob {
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

class PackRun final : public ThreadedRun<PackJob, CHUNK_ENCODER> {
 public:
  PackRun(Chunker* chunker, const SECRET_TEXT& password, FILE* output, unsigned workers,
          size_t slots, uint64_t plainSize, uint64_t chunkSize, int n)
      : ThreadedRun(chunker, output, workers, slots),
        password_(password),
        plain_size_(plainSize),
        chunk_size_(chunkSize),
        n_(n) {}
  ~PackRun() override { end(); }

 private:
  void prepare(PackJob* job) override {
    job->plain.resize(static_cast<size_t>(chunk_size_ < plain_size_ ? chunk_size_ : plain_size_));
  }

  std::string readAll() override {
    for (int k = 0; k < n_; ++k) {
      uint64_t raw = 0;
      std::string error = chunker_->nextChunk(plain_size_, chunk_size_, &raw);
      if (!error.empty()) return error;
      PackJob* job = take(k);
      if (job == nullptr) return "";  // the run has stopped
      // Within the block every slot was given for the largest chunk.
      job->plain.resize(static_cast<size_t>(raw));
      if (!(error = submitRead(job, &job->plain)).empty()) return error;
    }
    return "";
  }

  void work(PackJob* job, CHUNK_ENCODER* encoder) override {
    job->dropLent();  // a body the run gave up on
    const int status = encoder->encode(job->plain.data(), job->plain.size());
    if (status != KIPPER::kSuccess) {
      job->result = compressFailure(status);
      return;
    }
    job->result = sealBody(*encoder, password_, &job->body, &job->body_length);
  }

  // The chunks' headers and bodies; the caller writes the tail.
  std::string writeAll() override {
    while (PackJob* job = work_.next()) {
      std::string error = failureOf(job);
      if (!error.empty()) return error;
      const ROSETTA header =
          CHUNK_HEADER::chunkTree(job->index, static_cast<int>(job->plain.size()),
                                  job->body_length, n_, static_cast<long long>(plain_size_));
      std::string text;
      error = Chunker::metaText(header, &text);
      if (error.empty() &&
          !output_.copy(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
        error = "failed to write to file";
      }
      if (!error.empty()) {
        work_.release(job);
        return error;
      }
      const int index = job->index;
      if (!lend(job, job->body, static_cast<size_t>(job->body_length))) {
        return "failed to write to file";
      }
      if (index + 1 < n_) {
        error = Packer::progress(index, n_, static_cast<long long>(output_.count()));
        if (!error.empty()) return error;
      }
    }
    return readerOutcome();
  }

  const SECRET_TEXT& password_;  // the caller's, for the run
  const uint64_t plain_size_;
  const uint64_t chunk_size_;
  const int n_;
};

}  // namespace

std::string packOnThreads(Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                          uint64_t plainSize, uint64_t chunkSize, int n, bool* ran) {
  *ran = false;
  // A larger chunk is compressed in pieces on the run's own thread, with
  // its compressed bytes alone held whole.
  if (chunkSize > kWorkingPlain) return "";
  unsigned workers = workersFor(n, 1, password);
  // Beside the plain blocks, each worker keeps its zlib stream and each job
  // in flight its body: as many workers as leave room for them, or none.
  const uint64_t chunkBytes = chunkSize < plainSize ? chunkSize : plainSize;
  const uint64_t body = bodyBound(chunkBytes);
  while (workers >= 2) {
    const uint64_t slots = jobSlots(workers, n);
    const uint64_t needed = slots * (chunkBytes + body) + workers * (body + kCompressorState);
    if (WORK_THREAD::roomFree(static_cast<size_t>(needed))) break;
    --workers;
  }
  if (workers < 2) return "";
  return runOnThreads<PackRun>(ran, chunker, password, output, workers, jobSlots(workers, n),
                               plainSize, chunkSize, n);
}

}  // namespace KEZPACK
