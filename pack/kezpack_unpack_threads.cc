// Unpacking on threads (kezpack_threads.h): the reading thread hands on each
// chunk's body, workers decrypt and uncompress bodies side by side (a sound
// body of a chunk of known size in one pass through libdeflate, any other
// through the streaming road that judges it), and the
// calling thread writes the plain bytes in order and calls the progress
// callback. A body too large to be worked whole, or whose blocks cannot be
// had, comes to the calling thread in pieces and is worked there, as the
// single-threaded run works every body.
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

namespace KEZPACK {

namespace {

const uint64_t kWorkingBody = bodyBound(kWorkingPlain);

// Chunks each worker should have to work: a worker's first chunk costs it
// memory fresh to the run (its decoder's, its job blocks'), which costs
// about as much as working a chunk, and the digest of the plain stream
// bounds the run whatever the workers, so a file of few chunks is unpacked
// faster by fewer workers, or on one thread.
constexpr int kChunksPerWorker = 4;

// What working a body in pieces on the calling thread takes: the output
// digest's copies, the pieces on their way and the decoder's own.
constexpr size_t kPiecedRoom = DIGEST_THREAD::kCopyBudget + (size_t(2) << 20);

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

struct UnpackJob : ThreadedJob {
  uint64_t body_length = 0;
  uint64_t expected_size = 0;
  // A body worked whole: its bytes, and the plain bytes a worker made.
  WorkBlock body;
  WorkBlock plain;
  uint64_t plain_length = 0;
  // A body that is not held whole: its pieces, worked by the calling thread.
  std::unique_ptr<PieceChannel> pieces;
};

// Each worker's own: a body held whole goes the fast road when it can.
struct Decoders {
  CHUNK_WHOLE_DECODER whole;
  CHUNK_DECODER streaming;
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

class UnpackRun final : public ThreadedRun<UnpackJob, Decoders> {
 public:
  UnpackRun(ChunkReader* reader, const ChunkStep& first, Chunker* chunker,
            const SECRET_TEXT& password, FILE* output, unsigned workers, size_t slots)
      : ThreadedRun(chunker, output, workers, slots),
        reader_(reader),
        first_(first),
        progress_count_(reader->progressCount()),
        prepared_plain_(first.expectedSize <= kWorkingPlain ? first.expectedSize : 0),
        prepared_body_(first.expectedSize <= kWorkingPlain ? bodyBound(prepared_plain_) : 0),
        password_(password),
        own_body_(&own_decoder_, password) {}
  ~UnpackRun() override { end(); }

 private:
  void prepare(UnpackJob* job) override {
    job->plain.resize(static_cast<size_t>(prepared_plain_));
    job->body.resize(static_cast<size_t>(prepared_body_));
  }


  // The large body being fed, where end() can reach it; false once the run
  // is ending.
  bool feed(PieceChannel* pieces) {
    std::lock_guard<std::mutex> hold(feeding_lock_);
    if (ending_) return false;
    feeding_ = pieces;
    return true;
  }

  // A reader feeding a large body must not wait for a consumer that has
  // gone.
  void stopReading() override {
    std::lock_guard<std::mutex> hold(feeding_lock_);
    ending_ = true;
    if (feeding_ != nullptr) feeding_->abandon();
  }

  // Blocks of the job's sizes: false for a chunk too large to be held, or
  // whose blocks cannot be had, which is worked in pieces instead. Blocks
  // larger than the slots were given are made only with room left beside
  // them for a worker's copy of the body and for the chunks worked in
  // pieces, so that the run never holds what working in pieces needs.
  bool holdWhole(UnpackJob* job) const {
    if (job->body_length > kWorkingBody || job->expected_size > kWorkingPlain) return false;
    if ((job->body_length > prepared_body_ || job->expected_size > prepared_plain_) &&
        !WORK_THREAD::roomFree(
            static_cast<size_t>(2 * job->body_length + job->expected_size) + kPiecedRoom)) {
      return false;
    }
    try {
      job->body.resize(static_cast<size_t>(job->body_length));
      job->plain.resize(static_cast<size_t>(job->expected_size));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::string readAll() override {
    try {
      return readChunks();
    } catch (...) {
      std::lock_guard<std::mutex> hold(feeding_lock_);
      if (feeding_ != nullptr) feeding_->close(kReadingFailed);
      throw;
    }
  }
  std::string readChunks() {
    for (ChunkStep step = first_;; step = reader_->next()) {
      if (step.kind == ChunkStep::kFailed) return step.failure;
      if (step.kind == ChunkStep::kEnd) return "";
      UnpackJob* job = take(step.index);
      if (job == nullptr) return "";  // the run has stopped
      job->body_length = step.bodyLength;
      job->expected_size = step.expectedSize;
      job->pieces.reset();
      if (holdWhole(job)) {
        const std::string error = submitRead(job, &job->body);
        if (!error.empty()) return error;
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

  void work(UnpackJob* job, Decoders* decoders) override {
    if (job->pieces != nullptr) return;  // the calling thread's
    XAES cipher(password_.text());
    if (cipher.isValid() && decoders->whole.decode(&cipher, job->body.data(), job->body.size(),
                                                   job->plain.data(), job->plain.size())) {
      job->plain_length = job->expected_size;
      return;
    }
    // Not a body the fast road takes: the streaming road judges it.
    BodyDecode body(&decoders->streaming, password_);
    BufferSink sink(&job->plain);
    body.start(job->body_length, job->expected_size);
    body.feed(job->body.data(), job->body.size(), &sink);
    job->result = body.finish(&job->plain_length);
  }

  std::string writeAll() override {
    while (UnpackJob* job = work_.next()) {
      // Once written, the job may go back to its slot at any moment.
      const int index = job->index;
      std::string error = job->pieces != nullptr ? writeStreamed(job) : writeWhole(job);
      if (!error.empty()) return error;
      error = Packer::progress(index, progress_count_, static_cast<long long>(output_.count()));
      if (!error.empty()) return error;
    }
    return readerOutcome();
  }

  std::string writeWhole(UnpackJob* job) {
    const std::string error = failureOf(job);
    if (!error.empty()) return error;
    if (!lend(job, job->plain.data(), static_cast<size_t>(job->plain_length))) {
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
    if (error.empty()) {
      uint64_t plainLength = 0;
      error = own_body_.finish(&plainLength);
    }
    work_.release(job);
    return error == kReadingFailed ? readerOutcome() : error;
  }

  // The reader's close of a large body whose reading threw.
  static constexpr const char* kReadingFailed = "reading failed";

  ChunkReader* const reader_;
  const ChunkStep first_;
  const int progress_count_;     // read before the reader is the reading thread's
  // Every slot's blocks: for chunks of the first one's size (the run's chunk
  // size), none for chunks too large to be held.
  const uint64_t prepared_plain_;
  const uint64_t prepared_body_;
  const SECRET_TEXT& password_;  // the caller's, for the run
  CHUNK_DECODER own_decoder_;
  BodyDecode own_body_;
  std::mutex feeding_lock_;
  PieceChannel* feeding_ = nullptr;  // under feeding_lock_
  bool ending_ = false;              // under feeding_lock_
};

}  // namespace

std::string unpackOnThreads(ChunkReader* reader, const ChunkStep& first, Chunker* chunker,
                            const SECRET_TEXT& password, FILE* output, bool* ran) {
  *ran = false;
  const unsigned workers = workersFor(reader->count(), kChunksPerWorker, password);
  if (workers == 0) return "";
  return runOnThreads<UnpackRun>(ran, reader, first, chunker, password, output, workers,
                                 jobSlots(workers, reader->count()));
}

}  // namespace KEZPACK
