// Unpacking on threads (kezpack_threads.h): the reading thread hands on each
// chunk's body, workers decrypt and uncompress bodies side by side (a sound
// body of a chunk of known size in one pass through libdeflate, any other
// through the streaming road that judges it), and the
// calling thread writes the plain bytes in order and calls the progress
// callback. A body too large to be worked whole, or whose blocks cannot be
// had, comes to the calling thread in pieces and is worked there, as the
// single-threaded run works every body.
#include <cstring>

#include "chunk_decoder.h"
#include "chunk_whole_decoder.h"
#include "kezpack_body.h"
#include "kezpack_packer.h"
#include "kezpack_threaded_run.h"
#include "kezpack_threads.h"
#include "kezpack_threads_testing.h"
#include "piece_channel.h"
#include "status.h"
#include "worker_memory.h"

namespace KEZPACK {

namespace {

const uint64_t kWorkingBody = bodyBound(kWorkingPlain);

// Chunks each worker should have to work: a worker's first chunk costs it
// memory fresh to the run (its decoder's, its job blocks'), which costs
// about as much as working a chunk, and the digest of the plain stream
// bounds the run whatever the workers, so a file of few chunks is unpacked
// faster by fewer workers, or on one thread.
constexpr int kChunksPerWorker = 4;

// The work a worker is started for. A worker's start (its thread, its
// blocks and decoder fresh to the run) costs about as much as unpacking a
// megabyte alone, and every chunk handed to a worker and back costs a few
// hand-overs between threads, each a wake-up, which a chunk of a few
// kilobytes no longer outweighs (bench/unpack_small_chunks.sh finds one
// thread and the threads even at chunks of about 4 kB, and 16 kB leaves a
// margin for a slower hand-over): with fewer bytes than two workers' worth,
// or chunks of under 16 kB on average, the file is unpacked on one thread.
WorkerShare g_share = {uint64_t(1) << 20, uint64_t(16) << 10};

struct UnpackJob : ThreadedJob<ChunkReader::Mark> {
  uint64_t body_length = 0;
  uint64_t expected_size = 0;
  // A body worked whole: its bytes, and the plain bytes a worker made.
  WorkBlock body;
  WorkBlock plain;
  uint64_t plain_length = 0;
  // A body that is not held whole: its pieces come through the run's
  // channel, worked by the calling thread.
  bool pieced = false;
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

// Every slot's blocks: for chunks of the first one's size (the run's chunk
// size), none for chunks too large to be held.
uint64_t preparedPlain(const ChunkStep& first) {
  return first.expectedSize <= kWorkingPlain ? first.expectedSize : 0;
}
uint64_t preparedBody(const ChunkStep& first) {
  return first.expectedSize <= kWorkingPlain ? bodyBound(first.expectedSize) : 0;
}

class UnpackRun final : public ThreadedRun<UnpackJob, Decoders, ChunkReader::Mark> {
 public:
  UnpackRun(ChunkReader* reader, const ChunkReader::Mark& before, const ChunkStep& first,
            Chunker* chunker, const SECRET_TEXT& password, FILE* output, unsigned workers,
            size_t slots)
      : ThreadedRun(chunker, output, workers, slots),
        reader_(reader),
        before_(before),
        first_(first),
        progress_count_(reader->progressCount()),
        prepared_plain_(preparedPlain(first)),
        prepared_body_(preparedBody(first)),
        password_(password),
        own_body_(&own_decoder_, password) {}
  ~UnpackRun() override { end(); }

  // What the calling thread holds for the run: its streaming decoder (two
  // pieces and inflate's state) and the channel's pieces.
  static constexpr uint64_t kOwnBytes =
      (2 + PIECE_CHANNEL::kPieces) * uint64_t{CHUNK_DECODER::kPieceSize} +
      XAES_DECRYPTION::kExtraOutput + WORKER_MEMORY::kInflateState;

 private:
  bool prepareRun() override {
    channel_.prepare();
    return own_decoder_.reserve();
  }
  void prepare(UnpackJob* job) override {
    job->plain.resize(static_cast<size_t>(prepared_plain_));
    job->body.resize(static_cast<size_t>(prepared_body_));
  }
  bool prepareCoder(Decoders* decoders) override {
    return decoders->whole.reserve(static_cast<size_t>(prepared_body_)) &&
           decoders->streaming.reserve();
  }

  // A reader feeding a large body must not wait for a consumer that has
  // gone.
  void stopReading() override { channel_.abandon(); }

  Status resume(const ChunkReader::Mark& mark) override {
    return reader_->rewind(mark) ? Status() : Status::ioError("failed to read from file", 0);
  }

  // Blocks of the job's sizes: false for a chunk too large to be held, or
  // whose blocks cannot be had, which is worked in pieces instead. Blocks
  // larger than the slots were given must leave a worker's whole-body
  // stream beside them, or the run meets its shortage only once they are
  // taken (test_unpack_mixed_memory_threads shows it).
  bool holdWhole(UnpackJob* job) const {
    if (job->body_length > kWorkingBody || job->expected_size > kWorkingPlain) return false;
    if ((job->body_length > prepared_body_ || job->expected_size > prepared_plain_) &&
        WORKER_MEMORY::freeAddressSpace() <
            2 * job->body_length + job->expected_size + sharedBytes(0)) {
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

  Status readAll() override {
    // A large body whose reading throws ends short with the failure's
    // kind; the calling thread then takes the reader's own outcome.
    try {
      return readChunks();
    } catch (const std::bad_alloc&) {
      channel_.close(Status::noMemory("out of memory"));
      throw;
    } catch (...) {
      channel_.close(Status::other("reading stopped"));
      throw;
    }
  }
  Status readChunks() {
    ChunkReader::Mark mark = before_;
    markReading(mark);
    for (ChunkStep step = first_;;) {
      if (step.kind == ChunkStep::kFailed) return step.failure;
      if (step.kind == ChunkStep::kEnd) return Status();
      bool stopped = false;
      const Status handed = handOn(step, mark, &stopped);
      if (!handed.ok() || stopped) return handed;
      // Marked before the next header is read, whose reading may find no
      // memory.
      mark = reader_->mark();
      markReading(mark);
      step = reader_->next();
    }
  }
  // The chunk's body read and handed on: ok or the reader's failure;
  // *stopped once the run has stopped.
  Status handOn(const ChunkStep& step, const ChunkReader::Mark& mark, bool* stopped) {
    UnpackJob* job = take(mark);
    if (job == nullptr) {
      *stopped = true;
      return Status();
    }
    job->body_length = step.bodyLength;
    job->expected_size = step.expectedSize;
    job->pieced = !holdWhole(job);
    if (!job->pieced) return submitRead(job, &job->body);
    if (!channel_.begin()) {
      work_.unuse(job);
      *stopped = true;
      return Status();
    }
    work_.submit(job);
    for (uint64_t left = step.bodyLength; left > 0;) {
      const size_t n = static_cast<size_t>(
          left < CHUNK_DECODER::kPieceSize ? left : CHUNK_DECODER::kPieceSize);
      unsigned char* piece = channel_.take();
      if (piece == nullptr) {
        *stopped = true;
        return Status();
      }
      if (!chunker_->readBody(piece, n)) {
        const Status failure = Status::ioError("failed to read from file", 0);
        channel_.close(failure);
        return failure;
      }
      left -= n;
      channel_.push(n);
    }
    channel_.close(Status());
    return Status();
  }

  void work(UnpackJob* job, Decoders* decoders) override {
    if (job->pieced) return;  // the calling thread's
    XAES cipher(password_.text());
    // The key was taken before the threads started: a cipher that cannot
    // be made now found no memory.
    if (!cipher.isValid()) {
      job->result = Status::noMemory("out of memory");
      return;
    }
    if (decoders->whole.decode(&cipher, job->body.data(), job->body.size(), job->plain.data(),
                               job->plain.size())) {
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

  Status writeAll() override {
    while (UnpackJob* job = work_.next()) {
      // Once written, the job may go back to its slot at any moment.
      const ChunkReader::Mark mark = job->mark;
      const int index = mark.index;
      Status chunk;
      try {
        chunk = job->pieced ? writeStreamed(job) : writeWhole(job);
      } catch (const std::bad_alloc&) {
        goOnAloneFrom(mark);
        return Status();
      }
      if (!chunk.ok() || goingOnAlone()) return chunk;
      const Status progressed = progress(index, progress_count_);
      if (!progressed.ok()) return progressed;
      written(index);
    }
    return readerOutcome();
  }

  Status writeWhole(UnpackJob* job) {
    Status worked;
    if (!ready(job, &worked)) return worked;
    if (!lend(job, job->plain.data(), static_cast<size_t>(job->plain_length))) {
      return Status::ioError("failed to write to file", 0);
    }
    return Status();
  }

  // A body that came in pieces, worked here: its failure, or ok once it is
  // written, and when it found no memory and the run is handed back from
  // its chunk.
  Status writeStreamed(UnpackJob* job) {
    const ChunkReader::Mark mark = job->mark;
    OutputSink sink(&output_);
    own_body_.start(job->body_length, job->expected_size);
    const unsigned char* piece = nullptr;
    size_t n = 0;
    while (channel_.pop(&piece, &n)) {
      own_body_.feed(piece, n, &sink);
      channel_.giveBack();
    }
    const Status reading = channel_.failure();
    Status decoded;
    if (reading.ok()) {
      uint64_t plainLength = 0;
      decoded = own_body_.finish(&plainLength);
    }
    channel_.done();
    work_.release(job);
    if (reading.isIoError()) return reading;
    if (!reading.ok()) return readerOutcome();  // the reading threw
    if (decoded.isNoMemory()) {
      goOnAloneFrom(mark);
      return Status();
    }
    return decoded;
  }

  ChunkReader* const reader_;
  const ChunkReader::Mark before_;
  const ChunkStep first_;
  const int progress_count_;     // read before the reader is the reading thread's
  const uint64_t prepared_plain_;
  const uint64_t prepared_body_;
  const SECRET_TEXT& password_;  // the caller's, for the run
  CHUNK_DECODER own_decoder_;
  BodyDecode own_body_;
  PIECE_CHANNEL channel_{CHUNK_DECODER::kPieceSize};
};

}  // namespace

WorkerShare workerShare() { return g_share; }
void setWorkerShare(const WorkerShare& share) { g_share = share; }

Status unpackOnThreads(ChunkReader* reader, const ChunkReader::Mark& before, const ChunkStep& first,
                       Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                       ThreadedEnd* end) {
  *end = ThreadedEnd::kNotRun;
  const int n = reader->count();
  const uint64_t plain = reader->plainSize();
  if (n < 1 || g_share.plainPerWorker == 0 || plain / static_cast<uint64_t>(n) < g_share.leastChunk) {
    return Status();
  }
  const uint64_t byBytes = plain / g_share.plainPerWorker;
  const size_t byChunks = static_cast<size_t>(n / kChunksPerWorker);
  unsigned workers = workersFor(byBytes < byChunks ? static_cast<size_t>(byBytes) : byChunks,
                                password);
  // As many workers as their formula fits beside the calling thread's own,
  // or none.
  workers = WORKER_MEMORY::workersThatFit(
      workers, WORKER_MEMORY::decompressingWorker(preparedPlain(first), preparedBody(first)),
      sharedBytes(UnpackRun::kOwnBytes));
  if (workers == 0) return Status();
  return runOnThreads<UnpackRun>(end, reader, before, first, chunker, password, output, workers,
                                 jobSlots(workers, n));
}

}  // namespace KEZPACK
