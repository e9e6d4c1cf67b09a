// Unpacking on threads (kezpack_threads.h): the reading thread hands on each
// chunk's body, workers decrypt and uncompress bodies side by side (a sound
// body of a chunk of known size in one pass through libdeflate, any other
// through the streaming road that judges it), and the
// calling thread writes the plain bytes in order and calls the progress
// callback. A body too large to be worked whole comes to the calling thread
// in pieces and is worked there, as the single-threaded run works every body.
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "chunk_decoder.h"
#include "chunk_whole_decoder.h"
#include "kezpack_body.h"
#include "kezpack_packer.h"
#include "kezpack_threaded_run.h"
#include "kezpack_threads.h"
#include "ordered_work.h"

namespace KEZPACK {

namespace {

// The largest chunk a worker holds whole: the default chunk size, and its
// body (the zlib stream of bytes that do not compress, as a blob).
constexpr uint64_t kWorkingPlain = Packer::kDefaultChunkSize;
uint64_t bodyBound(uint64_t plain) {
  return compressBound(static_cast<uLong>(plain)) + XAES::kBlockSize;
}
const uint64_t kWorkingBody = bodyBound(kWorkingPlain);

// Chunks each worker should have to work: a worker's first chunk costs it
// memory fresh to the run (its decoder's, its job blocks'), which costs
// about as much as working a chunk, and the digest of the plain stream
// bounds the run whatever the workers, so a file of few chunks is unpacked
// faster by fewer workers, or on one thread.
constexpr int kChunksPerWorker = 4;

// A large body's pieces on their way from the reading thread to the calling
// thread; a few at a time.
class PieceChannel {
 public:
  static constexpr size_t kPieceSize = CHUNK_DECODER::kPieceSize;
  static constexpr size_t kPiecesHeld = 4;

  // Reader: false once the consumer has given up.
  bool push(std::vector<unsigned char> piece) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return abandoned_ || pieces_.size() < kPiecesHeld; });
    if (abandoned_) return false;
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
  }
  // Reader: no more pieces; failure is "" or why the body stopped short.
  void close(const std::string& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    failure_ = failure;
    changed_.notify_all();
  }
  // Reader: an empty piece to fill, one the consumer gave back when there is
  // one, so that a large body costs no allocation a piece.
  std::vector<unsigned char> take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<unsigned char> piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    return piece;
  }
  // Consumer: a piece worked, for the reader to fill again.
  void giveBack(std::vector<unsigned char> piece) {
    std::lock_guard<std::mutex> hold(lock_);
    if (spare_.size() <= kPiecesHeld) spare_.push_back(std::move(piece));
  }
  // Consumer: the next piece, or false at the end (then failure()).
  bool pop(std::vector<unsigned char>* piece) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return closed_ || !pieces_.empty(); });
    if (pieces_.empty()) return false;
    *piece = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    return true;
  }
  std::string failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
  }
  void abandon() {
    std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> pieces_;
  std::vector<std::vector<unsigned char>> spare_;
  std::string failure_;
  bool closed_ = false;
  bool abandoned_ = false;
};

struct UnpackJob {
  int index = 0;
  uint64_t body_length = 0;
  uint64_t expected_size = 0;
  // A body worked whole: its bytes, and the plain bytes a worker made.
  WorkBlock body;
  WorkBlock plain;
  uint64_t plain_length = 0;
  std::string result;
  std::exception_ptr thrown;
  // A body too large to be held: its pieces, worked by the calling thread.
  std::unique_ptr<PieceChannel> pieces;
};

// Plain bytes into a job's buffer, sized beforehand to the chunk's size.
class BufferSink : public CHUNK_SINK {
 public:
  explicit BufferSink(WorkBlock* buffer) : buffer_(buffer) {}
  bool put(const unsigned char* bytes, size_t n) override {
    if (n > buffer_->size() - used_) return false;
    memcpy(buffer_->data() + used_, bytes, n);
    used_ += n;
    return true;
  }

 private:
  WorkBlock* buffer_;
  size_t used_ = 0;
};

// Plain bytes of a large body straight to the output, as they come.
class OutputSink : public CHUNK_SINK {
 public:
  explicit OutputSink(ThreadedOutput* output) : output_(output) {}
  bool put(const unsigned char* bytes, size_t n) override { return output_->copy(bytes, n); }

 private:
  ThreadedOutput* output_;
};

class UnpackRun {
 public:
  UnpackRun(Chunker* chunker, const SECRET_TEXT& password, FILE* output, unsigned workers,
            size_t slots)
      : chunker_(chunker),
        password_(password),
        output_(output),
        own_body_(&own_decoder_, password),
        work_(slots) {
    for (unsigned i = 0; i < workers; ++i) {
      decoders_.emplace_back(new CHUNK_DECODER);
      whole_decoders_.emplace_back(new CHUNK_WHOLE_DECODER);
    }
  }

  // The blocks of every slot for chunks of the first one's size (the run's
  // chunk size), made before any thread starts; the slots that find no
  // memory are given up, and the workers kept to the slots left. Nothing is
  // made for chunks too large to be held (they are worked in pieces). The
  // workers the run keeps.
  unsigned reserve(const ChunkStep& first) {
    const bool held = first.expectedSize <= kWorkingPlain;
    const uint64_t plain = held ? first.expectedSize : 0;
    const uint64_t body = held ? bodyBound(plain) : 0;
    const size_t slots = work_.keepPrepared([plain, body](UnpackJob* job) {
      try {
        job->plain.resize(static_cast<size_t>(plain));
        job->body.resize(static_cast<size_t>(body));
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    });
    // One slot is being read while the workers work the others.
    const size_t fit = slots > 1 ? slots - 1 : 0;
    if (fit < decoders_.size()) {
      decoders_.resize(fit);
      whole_decoders_.resize(fit);
    }
    return static_cast<unsigned>(decoders_.size());
  }
  ~UnpackRun() { end(); }
  UnpackRun(const UnpackRun&) = delete;
  UnpackRun& operator=(const UnpackRun&) = delete;

  bool start(ChunkReader* reader, const ChunkStep& first) {
    const unsigned started = work_.start(static_cast<unsigned>(decoders_.size()),
                                         [this](UnpackJob* job, unsigned worker) {
                                           decode(job, worker);
                                         });
    if (started == 0) return false;
    return reading_.start([this, reader, first] { return read(reader, first); });
  }

  // The calling thread's part: results in order, written, progress called.
  std::string consume(int progressCount) {
    std::string result;
    try {
      result = writeAll(progressCount);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    end();
    if (thrown_) std::rethrow_exception(thrown_);
    if (reader_reached_ && reading_.thrown()) std::rethrow_exception(reading_.thrown());
    if (reader_reached_ && result.empty()) result = reading_.result();
    if (result.empty()) output_.handTo(chunker_);
    return result;
  }

 private:
  // Reading thread.
  std::string read(ChunkReader* reader, ChunkStep step) {
    try {
      std::string result = readAll(reader, step);
      work_.close();
      return result;
    } catch (...) {
      std::lock_guard<std::mutex> hold(feeding_lock_);
      if (feeding_ != nullptr) feeding_->close(kReadingFailed);
      work_.close();
      throw;
    }
  }

  // The large body being fed, where end() can reach it; false once the run
  // is ending.
  bool feed(PieceChannel* pieces) {
    std::lock_guard<std::mutex> hold(feeding_lock_);
    if (ending_) return false;
    feeding_ = pieces;
    return true;
  }

  std::string readAll(ChunkReader* reader, ChunkStep step) {
    for (;; step = reader->next()) {
      if (step.kind == ChunkStep::kFailed) return step.failure;
      if (step.kind == ChunkStep::kEnd) return "";
      UnpackJob* job = work_.acquire();
      if (job == nullptr) return "";  // the run has stopped
      job->index = step.index;
      job->body_length = step.bodyLength;
      job->expected_size = step.expectedSize;
      job->result.clear();
      job->thrown = nullptr;
      job->pieces.reset();
      if (step.bodyLength <= kWorkingBody && step.expectedSize <= kWorkingPlain) {
        job->body.resize(static_cast<size_t>(step.bodyLength));
        if (!chunker_->readBody(job->body.data(), job->body.size())) {
          work_.unuse(job);
          return "failed to read from file";
        }
        work_.submit(job);
        continue;
      }
      job->pieces.reset(new PieceChannel);
      PieceChannel* pieces = job->pieces.get();
      if (!feed(pieces)) {
        work_.unuse(job);
        return "";  // the run has stopped
      }
      work_.submit(job);
      for (uint64_t left = step.bodyLength; left > 0;) {
        const size_t n = static_cast<size_t>(
            left < PieceChannel::kPieceSize ? left : PieceChannel::kPieceSize);
        std::vector<unsigned char> piece = pieces->take();
        piece.resize(n);
        if (!chunker_->readBody(piece.data(), n)) {
          pieces->close("failed to read from file");
          return "failed to read from file";
        }
        left -= n;
        if (!pieces->push(std::move(piece))) return "";  // the run has stopped
      }
      pieces->close("");
      feed(nullptr);
    }
  }

  // Workers.
  void decode(UnpackJob* job, unsigned worker) {
    if (job->pieces != nullptr) return;  // the calling thread's
    try {
      job->plain.resize(static_cast<size_t>(job->expected_size));
      XAES cipher(password_.text());
      if (cipher.isValid() && whole_decoders_[worker]->decode(&cipher, job->body.data(),
                                                               job->body.size(), job->plain.data(),
                                                               job->plain.size())) {
        job->plain_length = job->expected_size;
        return;
      }
      // Not a body the fast road takes: the streaming road judges it.
      BodyDecode body(decoders_[worker].get(), password_);
      BufferSink sink(&job->plain);
      body.start(job->body_length, job->expected_size);
      body.feed(job->body.data(), job->body.size(), &sink);
      job->result = body.finish(&job->plain_length);
    } catch (...) {
      job->thrown = std::current_exception();
    }
  }

  // Calling thread.
  std::string writeAll(int progressCount) {
    while (UnpackJob* job = work_.next()) {
      // Once written, the job may go back to its slot at any moment.
      const int index = job->index;
      std::string error = job->pieces != nullptr ? writeStreamed(job) : writeWhole(job);
      if (!error.empty()) return error;
      error = Packer::progress(index, progressCount, static_cast<long long>(output_.count()));
      if (!error.empty()) return error;
    }
    reader_reached_ = true;
    return "";
  }

  std::string writeWhole(UnpackJob* job) {
    if (job->thrown) {
      thrown_ = job->thrown;
      work_.release(job);
      return "exception";
    }
    if (!job->result.empty()) {
      std::string error = job->result;
      work_.release(job);
      return error;
    }
    ORDERED_WORK<UnpackJob>* work = &work_;
    if (!output_.lend(job->plain.data(), static_cast<size_t>(job->plain_length),
                      [work, job] { work->release(job); })) {
      return "failed to write to file";
    }
    return "";
  }

  std::string writeStreamed(UnpackJob* job) {
    PieceChannel* pieces = job->pieces.get();
    OutputSink sink(&output_);
    own_body_.start(job->body_length, job->expected_size);
    std::vector<unsigned char> piece;
    while (pieces->pop(&piece)) {
      own_body_.feed(piece.data(), piece.size(), &sink);
      pieces->giveBack(std::move(piece));
    }
    std::string error = pieces->failure();
    if (error == kReadingFailed) reader_reached_ = true;
    if (error.empty()) {
      uint64_t plainLength = 0;
      error = own_body_.finish(&plainLength);
    }
    work_.release(job);
    return error;
  }

  // Stops whatever still runs and waits for every thread; once is enough.
  void end() {
    if (ended_) return;
    ended_ = true;
    work_.stop();
    {
      // A reader feeding a large body must not wait for a consumer that
      // has gone.
      std::lock_guard<std::mutex> hold(feeding_lock_);
      ending_ = true;
      if (feeding_ != nullptr) feeding_->abandon();
    }
    reading_.join();
    work_.finish();
    output_.finish();
  }

  // The reader's close of a large body whose reading threw.
  static constexpr const char* kReadingFailed = "reading failed";

  Chunker* chunker_;
  const SECRET_TEXT& password_;  // the caller's, for the run
  ThreadedOutput output_;
  // Each worker's own: a body held whole goes the fast road when it can.
  std::vector<std::unique_ptr<CHUNK_WHOLE_DECODER>> whole_decoders_;
  std::vector<std::unique_ptr<CHUNK_DECODER>> decoders_;
  CHUNK_DECODER own_decoder_;
  BodyDecode own_body_;
  // Declared after everything its workers and the output's digest use, so
  // that it goes first.
  ORDERED_WORK<UnpackJob> work_;
  ReadingThread reading_;
  std::mutex feeding_lock_;
  PieceChannel* feeding_ = nullptr;  // under feeding_lock_
  bool ending_ = false;              // under feeding_lock_
  std::exception_ptr thrown_;
  bool reader_reached_ = false;  // every job before the reader's end was written
  bool ended_ = false;
};

}  // namespace

std::string unpackOnThreads(ChunkReader* reader, const ChunkStep& first, Chunker* chunker,
                            const SECRET_TEXT& password, FILE* output, bool* ran) {
  *ran = false;
  const unsigned workers = workersFor(reader->count(), kChunksPerWorker, password);
  if (workers == 0) return "";
  // Read before the reader is the reading thread's.
  const int progressCount = reader->progressCount();
  // What the threads hold is made first; when it cannot all be had, the run
  // goes on with fewer threads, or on this one alone.
  std::unique_ptr<UnpackRun> run;
  try {
    run.reset(new UnpackRun(chunker, password, output, workers,
                            jobSlots(workers, reader->count())));
  } catch (const std::bad_alloc&) {
    return "";
  }
  if (run->reserve(first) == 0) return "";
  if (!run->start(reader, first)) return "";
  *ran = true;
  return run->consume(progressCount);
}

}  // namespace KEZPACK
