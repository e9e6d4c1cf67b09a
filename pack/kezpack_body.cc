// Chunk bodies: a chunk's plain bytes packed into its body, and a body
// unpacked into plain bytes, both in pieces through core's chunk layout.
#include <climits>
#include <cstdlib>

#include "chunk_layout.h"
#include "kezpack_chunker.h"
#include "kezpack_work.h"
#include "kipper.h"
#include "xaes.h"

namespace KEZPACK {

// Plain bytes from the decoder go straight to the output.
class Chunker::OutputSink : public CHUNK_SINK {
 public:
  explicit OutputSink(Chunker* chunker) : chunker_(chunker) {}
  bool put(const unsigned char* bytes, size_t n) override { return chunker_->writeBytes(bytes, n); }

 private:
  Chunker* chunker_;
};

namespace {

// Every body is an XAES blob of at least this many bytes; one of exactly
// this many holds a zlib stream of no bytes.
constexpr uint64_t kSmallestBody = XAES::kBlockSize;

}  // namespace

std::string Chunker::prepareWork() {
  if (work_ == nullptr) {
    try {
      work_.reset(new Work);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
  }
  return "";
}

std::string Chunker::compress(uint64_t plainLength) {
  // As the zlib wrapper's holder would refuse it: more than its signed
  // 32-bit length can say (status 3).
  if (plainLength > static_cast<uint64_t>(INT_MAX)) {
    return "failed to initialize compression - " + kdiagnose(KIPPER::kBadLength);
  }
  std::string error = prepareWork();
  if (!error.empty()) return error;
  int status = work_->encoder.start();
  // The chunk is read to its end even when compressing it has failed,
  // because a failed read is what the whole chunk's read would meet first.
  for (uint64_t left = plainLength; left > 0;) {
    const size_t n = left < Work::kPieceSize ? static_cast<size_t>(left) : Work::kPieceSize;
    if (!readBytes(work_->piece.get(), n)) return "failed to read from file";
    left -= n;
    if (status == KIPPER::kSuccess) status = work_->encoder.add(work_->piece.get(), n);
  }
  if (status == KIPPER::kSuccess) status = work_->encoder.finish();
  if (status != KIPPER::kSuccess) return "failed to get compressed data - " + kdiagnose(status);
  last_length_ = work_->encoder.streamLength();
  return "";
}

std::string Chunker::encrypt() {
  // A new cipher for every chunk, so every body gets its own vector.
  XAES cipher(password_);
  if (!cipher.isValid()) return "failed to initialize crypto - " + cipher.getLastError();
  unsigned char* body = nullptr;
  int bodyLength = 0;
  if (work_ == nullptr || !work_->encoder.encrypt(&cipher, &body, &bodyLength)) {
    return "failed to encrypt data - " + cipher.getLastError();
  }
  current_.drop();
  std::string error = current_.adopt(body, static_cast<uint64_t>(bodyLength));
  if (!error.empty()) {
    free(body);
    return error;
  }
  last_length_ = static_cast<uint64_t>(bodyLength);
  return "";
}

std::string Chunker::unpackBody(uint64_t bodyLength, uint64_t expectedSize) {
  std::string error = prepareWork();
  if (!error.empty()) return error;
  const bool sized = expectedSize != kUnknownSize;
  XAES cipher(password_);
  // What the whole body's steps would find before its stream is looked at.
  std::string failure;
  if (!cipher.isValid()) {
    failure = "failed to initialize crypto - " + cipher.getLastError();
  } else if (bodyLength < kSmallestBody || bodyLength > static_cast<uint64_t>(INT_MAX)) {
    failure = "failed to decrypt data - " + cipher.getLastError();
  } else if (bodyLength == kSmallestBody) {
    // The zlib wrapper's holder refuses to hold no bytes (status 2).
    failure = "failed to initialize compression - " + kdiagnose(KIPPER::kNullSource);
  } else {
    work_->decoder.start(&cipher, bodyLength,
                         sized ? expectedSize : static_cast<uint64_t>(CHUNK_HEADER::kLargestSize));
  }

  // The body is read to its end even after its decoding has failed,
  // because a failed read is what the whole body's read would meet first.
  OutputSink output(this);
  for (uint64_t left = bodyLength; left > 0;) {
    const size_t n = left < Work::kPieceSize ? static_cast<size_t>(left) : Work::kPieceSize;
    if (!readBytes(work_->piece.get(), n)) return "failed to read from file";
    left -= n;
    if (failure.empty()) work_->decoder.feed(work_->piece.get(), n, &output);
  }
  if (!failure.empty()) return failure;

  const CHUNK_DECODER::Outcome outcome = work_->decoder.finish();
  last_length_ = work_->decoder.plainLength();
  switch (outcome) {
    case CHUNK_DECODER::kDecryptFailed:
      return "failed to decrypt data - " + cipher.getLastError();
    case CHUNK_DECODER::kStreamFailed:
      return "failed to get uncompressed data - " + kdiagnose(work_->decoder.streamStatus());
    case CHUNK_DECODER::kTooLong:
      // Past a chunk header's size, or past the largest chunk there can be.
      if (sized) return "raw chunk size mismatch";
      return "failed to get uncompressed data - " + kdiagnose(KIPPER::kUncompressFailed);
    case CHUNK_DECODER::kDone:
    case CHUNK_DECODER::kSinkFailed:
      break;
  }
  if (sized && last_length_ != expectedSize) return "raw chunk size mismatch";
  if (outcome == CHUNK_DECODER::kSinkFailed) return "failed to write to file";
  return "";
}

}  // namespace KEZPACK
