// Chunk bodies: a chunk's plain bytes packed into its body, and a body
// unpacked into plain bytes, both in pieces through core's chunk layout.
#include "kezpack_body.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "chunk_layout.h"
#include "kezpack_chunker.h"
#include "kezpack_work.h"
#include "kipper.h"

namespace KEZPACK {

namespace {

// Every body is an XAES blob of at least this many bytes; one of exactly
// this many holds a zlib stream of no bytes.
constexpr uint64_t kSmallestBody = XAES::kBlockSize;

}  // namespace

BodyDecode::BodyDecode(CHUNK_DECODER* decoder, const SECRET_TEXT& password)
    : decoder_(decoder), password_(password) {}

BodyDecode::~BodyDecode() = default;

void BodyDecode::start(uint64_t bodyLength, uint64_t expectedSize) {
  expected_ = expectedSize;
  failure_ = Status();
  cipher_.reset(new XAES(password_.text()));
  // What the whole body's steps would find before its stream is looked at.
  if (!cipher_->isValid()) {
    failure_ = cipherFailure(*cipher_);
  } else if (bodyLength < kSmallestBody || bodyLength > static_cast<uint64_t>(INT_MAX)) {
    failure_ = Status::damaged("failed to decrypt data - " + cipher_->getLastError());
  } else if (bodyLength == kSmallestBody) {
    // The zlib wrapper's holder refuses to hold no bytes (status 2).
    failure_ = Status::damaged("failed to initialize compression - " +
                               Chunker::kdiagnose(KIPPER::kNullSource));
  } else {
    decoder_->start(cipher_.get(), bodyLength,
                    expectedSize != Chunker::kUnknownSize ? expectedSize
                                                 : static_cast<uint64_t>(CHUNK_HEADER::kLargestSize));
  }
}

void BodyDecode::feed(const unsigned char* bytes, size_t n, CHUNK_SINK* sink) {
  if (failure_.ok()) decoder_->feed(bytes, n, sink);
}

Status BodyDecode::finish(uint64_t* plainLength) {
  *plainLength = 0;
  if (!failure_.ok()) return failure_;
  const bool sized = expected_ != Chunker::kUnknownSize;
  const CHUNK_DECODER::Outcome outcome = decoder_->finish();
  *plainLength = decoder_->plainLength();
  switch (outcome) {
    case CHUNK_DECODER::kDecryptFailed:
      return Status::damaged("failed to decrypt data - " + cipher_->getLastError());
    case CHUNK_DECODER::kStreamFailed: {
      const int status = decoder_->streamStatus();
      std::string text = "failed to get uncompressed data - " + Chunker::kdiagnose(status);
      return status == KIPPER::kNoMemory ? Status::noMemory(std::move(text))
                                         : Status::damaged(std::move(text));
    }
    case CHUNK_DECODER::kTooLong:
      // Past a chunk header's size, or past the largest chunk there can be.
      if (sized) return Status::damaged("raw chunk size mismatch");
      return Status::damaged("failed to get uncompressed data - " +
                             Chunker::kdiagnose(KIPPER::kUncompressFailed));
    case CHUNK_DECODER::kDone:
    case CHUNK_DECODER::kSinkFailed:
      break;
  }
  if (sized && *plainLength != expected_) return Status::damaged("raw chunk size mismatch");
  // The sink says no more than that it failed.
  if (outcome == CHUNK_DECODER::kSinkFailed) return Status::ioError("failed to write to file", 0);
  return Status();
}

Status compressFailure(int status) {
  std::string text = "failed to get compressed data - " + Chunker::kdiagnose(status);
  return status == KIPPER::kNoMemory ? Status::noMemory(std::move(text))
                                     : Status::other(std::move(text));
}

Status cipherFailure(const XAES& cipher) {
  if (cipher.shortOfMemory()) {
    return Status::noMemory("failed to initialize crypto - " +
                            Chunker::kdiagnose(KIPPER::kNoMemory));
  }
  return Status::other("failed to initialize crypto - " + cipher.getLastError());
}

Status sealBody(const CHUNK_ENCODER& encoder, const SECRET_TEXT& password, unsigned char** body,
                int* bodyLength) {
  XAES cipher(password.text());
  if (!cipher.isValid()) return cipherFailure(cipher);
  if (!encoder.encrypt(&cipher, body, bodyLength)) {
    // The cipher says why only in a caveat, which the layout's text leaves
    // out, but for a blob that found no memory.
    if (cipher.shortOfMemory()) {
      return Status::noMemory("failed to encrypt data - " + Chunker::kdiagnose(KIPPER::kNoMemory));
    }
    return Status::other("failed to encrypt data - " + cipher.getLastError());
  }
  return Status();
}

// Plain bytes from the decoder go straight to the output.
class Chunker::OutputSink : public CHUNK_SINK {
 public:
  explicit OutputSink(Chunker* chunker) : chunker_(chunker) {}
  bool put(const unsigned char* bytes, size_t n) override { return chunker_->writeBytes(bytes, n); }

 private:
  Chunker* chunker_;
};

bool Chunker::prepareWork() {
  if (work_ == nullptr) {
    try {
      work_.reset(new Work);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

std::string Chunker::compress(uint64_t plainLength) {
  // As the zlib wrapper's holder would refuse it: more than its signed
  // 32-bit length can say (status 3).
  if (plainLength > static_cast<uint64_t>(INT_MAX)) {
    return "failed to initialize compression - " + kdiagnose(KIPPER::kBadLength);
  }
  if (!prepareWork()) return "out of memory";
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
  if (status != KIPPER::kSuccess) return compressFailure(status).text();
  last_length_ = work_->encoder.streamLength();
  return "";
}

std::string Chunker::encrypt() {
  unsigned char* body = nullptr;
  int bodyLength = 0;
  if (work_ == nullptr) return sealBody(CHUNK_ENCODER(), password_, &body, &bodyLength).text();
  const Status sealed = sealBody(work_->encoder, password_, &body, &bodyLength);
  if (!sealed.ok()) return sealed.text();
  current_.drop();
  const std::string error = current_.adopt(body, static_cast<uint64_t>(bodyLength));
  if (!error.empty()) {
    free(body);
    return error;
  }
  last_length_ = static_cast<uint64_t>(bodyLength);
  return "";
}

Status Chunker::unpackBody(uint64_t bodyLength, uint64_t expectedSize) {
  if (!prepareWork()) return Status::noMemory("out of memory");
  BodyDecode body(&work_->decoder, password_);
  body.start(bodyLength, expectedSize);
  // The body is read to its end even after its decoding has failed,
  // because a failed read is what the whole body's read would meet first.
  OutputSink output(this);
  for (uint64_t left = bodyLength; left > 0;) {
    const size_t n = left < Work::kPieceSize ? static_cast<size_t>(left) : Work::kPieceSize;
    if (!readBytes(work_->piece.get(), n)) return Status::ioError("failed to read from file", 0);
    left -= n;
    body.feed(work_->piece.get(), n, &output);
  }
  return body.finish(&last_length_);
}

}  // namespace KEZPACK
