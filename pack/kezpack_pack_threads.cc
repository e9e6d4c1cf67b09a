// Packing on threads (kezpack_threads.h): the reading thread reads each
// chunk's plain bytes, workers compress and encrypt chunks side by side, and
// the calling thread writes every header and body in order and calls the
// progress callback.
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "chunk_encoder.h"
#include "chunk_header.h"
#include "kezpack_body.h"
#include "kezpack_packer.h"
#include "kezpack_threaded_run.h"
#include "kezpack_threads.h"
#include "kipper.h"
#include "ordered_work.h"
#include "rosetta.h"
#include "xtime.h"

namespace KEZPACK {

namespace {

// What zlib's deflate keeps per stream at the default level, with a margin.
constexpr uint64_t kCompressorState = uint64_t(1) << 20;

struct PackJob {
  int index = 0;
  WorkBlock plain;
  // The body a worker made (malloc'd, the job's until it is written and
  // hashed), or why it could not.
  unsigned char* body = nullptr;
  int body_length = 0;
  std::string result;
  std::exception_ptr thrown;

  void dropBody() {
    free(body);
    body = nullptr;
    body_length = 0;
  }
  ~PackJob() { dropBody(); }
};

class PackRun {
 public:
  PackRun(Chunker* chunker, const SECRET_TEXT& password, FILE* output, unsigned workers,
          size_t slots)
      : chunker_(chunker), password_(password), output_(output), work_(slots) {
    for (unsigned i = 0; i < workers; ++i) encoders_.emplace_back(new CHUNK_ENCODER);
  }

  // The plain block of every slot, made before any thread starts; the slots
  // that find no memory are given up, and the workers kept to the slots
  // left. The workers the run keeps.
  unsigned reserve(uint64_t chunkBytes) {
    const size_t slots = work_.keepPrepared([chunkBytes](PackJob* job) {
      try {
        job->plain.resize(static_cast<size_t>(chunkBytes));
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    });
    // One slot is being read while the workers work the others.
    const size_t fit = slots > 1 ? slots - 1 : 0;
    if (fit < encoders_.size()) encoders_.resize(fit);
    return static_cast<unsigned>(encoders_.size());
  }
  ~PackRun() { end(); }
  PackRun(const PackRun&) = delete;
  PackRun& operator=(const PackRun&) = delete;

  bool start(uint64_t plainSize, uint64_t chunkSize, int n) {
    const unsigned started = work_.start(static_cast<unsigned>(encoders_.size()),
                                         [this](PackJob* job, unsigned worker) {
                                           seal(job, worker);
                                         });
    if (started == 0) return false;
    return reading_.start([this, plainSize, chunkSize, n] {
      std::string result;
      try {
        result = readAll(plainSize, chunkSize, n);
      } catch (...) {
        work_.close();
        throw;
      }
      work_.close();
      return result;
    });
  }

  std::string consume(uint64_t plainSize, int n) {
    std::string result;
    try {
      result = writeAll(plainSize, n);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    end();
    if (thrown_) std::rethrow_exception(thrown_);
    if (result.empty()) output_.handTo(chunker_);
    return result;
  }

 private:
  // Reading thread: each chunk's plain bytes, then a look for bytes beyond
  // the size.
  std::string readAll(uint64_t plainSize, uint64_t chunkSize, int n) {
    for (int k = 0; k < n; ++k) {
      const uint64_t consumed = static_cast<uint64_t>(chunker_->getIn());
      if (consumed > plainSize) return "internal error [kezpack:98]";
      const uint64_t left = plainSize - consumed;
      const uint64_t raw = left < chunkSize ? left : chunkSize;
      PackJob* job = work_.acquire();
      if (job == nullptr) return "";  // the run has stopped
      job->index = k;
      job->result.clear();
      job->thrown = nullptr;
      job->dropBody();
      job->plain.resize(static_cast<size_t>(raw));
      if (!chunker_->readBody(job->plain.data(), job->plain.size())) {
        work_.unuse(job);
        return "failed to read from file";
      }
      work_.submit(job);
    }
    // The size was all there was to go by: a file that goes on past it
    // would lose its tail without a word.
    return chunker_->expectEnd("plain file is longer than its size");
  }

  // Workers.
  void seal(PackJob* job, unsigned worker) {
    try {
      CHUNK_ENCODER* encoder = encoders_[worker].get();
      const int status = encoder->encode(job->plain.data(), job->plain.size());
      if (status != KIPPER::kSuccess) {
        job->result = compressFailure(status);
        return;
      }
      job->result = sealBody(*encoder, password_, &job->body, &job->body_length);
    } catch (...) {
      job->thrown = std::current_exception();
    }
  }

  // Calling thread.
  std::string writeAll(uint64_t plainSize, int n) {
    while (PackJob* job = work_.next()) {
      if (job->thrown) {
        thrown_ = job->thrown;
        work_.release(job);
        return "exception";
      }
      if (!job->result.empty()) {
        const std::string error = job->result;
        work_.release(job);
        return error;
      }
      const ROSETTA header =
          CHUNK_HEADER::chunkTree(job->index, static_cast<int>(job->plain.size()),
                                  job->body_length, n, static_cast<long long>(plainSize));
      std::string error = writeHeader(header);
      if (!error.empty()) {
        work_.release(job);
        return error;
      }
      ORDERED_WORK<PackJob>* work = &work_;
      const int index = job->index;
      if (!output_.lend(job->body, static_cast<size_t>(job->body_length), [work, job] {
            job->dropBody();
            work->release(job);
          })) {
        return "failed to write to file";
      }
      if (index + 1 < n) {
        error = Packer::progress(index, n, static_cast<long long>(output_.count()));
        if (!error.empty()) return error;
      }
    }
    // Every job is written, so the reader has ended.
    reading_.join();
    if (reading_.thrown()) std::rethrow_exception(reading_.thrown());
    std::string error = reading_.result();
    if (!error.empty()) return error;
    if (!(error = writeHeader(CHUNK_HEADER::terminalTree(XTIME()))).empty()) return error;
    return Packer::progress(n - 1, n, static_cast<long long>(output_.count()));
  }

  std::string writeHeader(const ROSETTA& tree) {
    std::string text;
    std::string error = Chunker::metaText(tree, &text);
    if (!error.empty()) return error;
    if (!output_.copy(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
      return "failed to write to file";
    }
    return "";
  }

  // Stops whatever still runs and waits for every thread; once is enough.
  void end() {
    if (ended_) return;
    ended_ = true;
    work_.stop();
    reading_.join();
    work_.finish();
    output_.finish();
  }

  Chunker* chunker_;
  const SECRET_TEXT& password_;  // the caller's, for the run
  ThreadedOutput output_;
  std::vector<std::unique_ptr<CHUNK_ENCODER>> encoders_;
  // Declared after everything its workers and the output's digest use, so
  // that it goes first.
  ORDERED_WORK<PackJob> work_;
  ReadingThread reading_;
  std::exception_ptr thrown_;
  bool ended_ = false;
};

}  // namespace

std::string packOnThreads(Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                          uint64_t plainSize, uint64_t chunkSize, int n, bool* ran) {
  *ran = false;
  // A larger chunk is compressed in pieces on the run's own thread, with
  // its compressed bytes alone held whole.
  if (chunkSize > Packer::kDefaultChunkSize) return "";
  unsigned workers = workersFor(n, 1, password);
  // Beside the plain blocks, each worker keeps its zlib stream and each job
  // in flight its body: as many workers as leave room for them, or none.
  const uint64_t chunkBytes = chunkSize < plainSize ? chunkSize : plainSize;
  const uint64_t body = compressBound(static_cast<uLong>(chunkBytes)) + XAES::kBlockSize;
  while (workers >= 2) {
    const uint64_t slots = jobSlots(workers, n);
    const uint64_t needed = slots * (chunkBytes + body) + workers * (body + kCompressorState);
    if (WORK_THREAD::roomFree(static_cast<size_t>(needed))) break;
    --workers;
  }
  if (workers < 2) return "";
  // What the threads hold is made first; when it cannot all be had, the run
  // goes on with fewer threads, or on this one alone.
  std::unique_ptr<PackRun> run;
  try {
    run.reset(new PackRun(chunker, password, output, workers, jobSlots(workers, n)));
  } catch (const std::bad_alloc&) {
    return "";
  }
  if (run->reserve(chunkBytes) == 0) return "";
  if (!run->start(plainSize, chunkSize, n)) return "";
  *ran = true;
  return run->consume(plainSize, n);
}

}  // namespace KEZPACK
