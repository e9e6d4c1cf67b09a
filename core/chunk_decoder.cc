#include "chunk_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kipper.h"

CHUNK_DECODER::CHUNK_DECODER()
    : zlib_(nullptr),
      decrypted_(nullptr),
      inflated_(nullptr),
      plain_limit_(0),
      plain_length_(0),
      outcome_(kDone),
      stream_status_(KIPPER::kSuccess),
      running_(false),
      stream_ended_(false),
      sink_refused_(false) {}

CHUNK_DECODER::~CHUNK_DECODER() {
  if (zlib_ != nullptr) {
    inflateEnd(zlib_);
    delete zlib_;
  }
  free(decrypted_);
  free(inflated_);
}

// The buffers and zlib's state, made once and kept for the next bodies.
bool CHUNK_DECODER::prepare() {
  if (decrypted_ == nullptr) {
    decrypted_ = static_cast<unsigned char*>(malloc(kPieceSize + XAES_DECRYPTION::kExtraOutput));
  }
  if (inflated_ == nullptr) inflated_ = static_cast<unsigned char*>(malloc(kPieceSize));
  if (decrypted_ == nullptr || inflated_ == nullptr) return false;
  if (zlib_ == nullptr) {
    z_stream* fresh = new (std::nothrow) z_stream();
    if (fresh == nullptr) return false;
    if (inflateInit(fresh) != Z_OK) {
      delete fresh;
      return false;
    }
    zlib_ = fresh;
    return true;
  }
  return inflateReset(zlib_) == Z_OK;
}

bool CHUNK_DECODER::reserve() {
  if (!prepare()) return false;
  // zlib makes its window when a stream gives bytes and goes on: the stream
  // of "ab" taken a byte at a time makes it, and the reset of every start
  // keeps it.
  static const unsigned char kTwoBytes[] = {0x78, 0x9c, 0x4b, 0x4c, 0x02, 0x00, 0x01, 0x26, 0x00, 0xc4};
  zlib_->next_in = const_cast<unsigned char*>(kTwoBytes);
  zlib_->avail_in = sizeof kTwoBytes;
  for (int byte = 0; byte < 2; ++byte) {
    unsigned char out = 0;
    zlib_->next_out = &out;
    zlib_->avail_out = 1;
    const int rc = inflate(zlib_, Z_NO_FLUSH);
    if (rc != (byte == 0 ? Z_OK : Z_STREAM_END)) return false;
  }
  return true;
}

void CHUNK_DECODER::start(XAES* cipher, uint64_t bodyLength, uint64_t plainLimit) {
  plain_limit_ = plainLimit;
  plain_length_ = 0;
  outcome_ = kDone;
  stream_status_ = KIPPER::kSuccess;
  running_ = false;
  stream_ended_ = false;
  sink_refused_ = false;
  // The blob is looked at before anything is allocated for its stream.
  if (!decryption_.start(cipher, bodyLength)) {
    outcome_ = kDecryptFailed;
    return;
  }
  if (!prepare()) {
    failStream(KIPPER::kNoMemory);
    return;
  }
  running_ = true;
}

void CHUNK_DECODER::feed(const unsigned char* bytes, size_t n, CHUNK_SINK* sink) {
  while (running_ && n > 0) {
    const size_t take = std::min(n, kPieceSize);
    size_t plain = 0;
    if (!decryption_.update(bytes, take, decrypted_, &plain)) {
      outcome_ = kDecryptFailed;
      running_ = false;
      return;
    }
    bytes += take;
    n -= take;
    if (plain > 0) inflatePiece(decrypted_, plain, sink);
  }
}

void CHUNK_DECODER::inflatePiece(const unsigned char* piece, size_t n, CHUNK_SINK* sink) {
  if (stream_ended_) return;  // bytes after the stream
  zlib_->next_in = const_cast<unsigned char*>(piece);
  zlib_->avail_in = static_cast<uInt>(n);
  do {
    // Straight into the sink's own room where it lends one, spared the copy
    // out of a piece; otherwise into the piece.
    size_t roomSize = 0;
    unsigned char* room = sink_refused_ ? nullptr : sink->room(&roomSize);
    const bool inPlace = room != nullptr && roomSize > 0;
    // A sink's room is offered only up to the first byte past the limit, so
    // that a stream that goes on is stopped there, not at the room's end.
    const uint64_t left = plain_limit_ - plain_length_;
    const uint64_t toFirstBeyond = left == UINT64_MAX ? left : left + 1;
    const size_t offered =
        inPlace ? static_cast<size_t>(std::min<uint64_t>(std::min(roomSize, kLargestRoom),
                                                         toFirstBeyond))
                : kPieceSize;
    zlib_->next_out = inPlace ? room : inflated_;
    zlib_->avail_out = static_cast<uInt>(offered);
    const int rc = inflate(zlib_, Z_NO_FLUSH);
    const size_t got = offered - zlib_->avail_out;
    if (got > 0) {
      const bool tooLong = got > plain_limit_ - plain_length_;
      const size_t kept = tooLong ? static_cast<size_t>(plain_limit_ - plain_length_) : got;
      if (inPlace) {
        plain_length_ += kept;
        if (kept > 0) sink->took(kept);
      } else {
        deliver(inflated_, kept, sink);
      }
      if (tooLong) {
        outcome_ = kTooLong;
        running_ = false;
        return;
      }
    }
    if (rc == Z_STREAM_END) {
      stream_ended_ = true;
      return;
    }
    if (rc == Z_MEM_ERROR) return failStream(KIPPER::kNoMemory);
    if (rc == Z_BUF_ERROR) return;  // nothing more to do without more input
    if (rc != Z_OK) return failStream(KIPPER::kUncompressFailed);  // corrupt, dictionary
  } while (zlib_->avail_in > 0 || zlib_->avail_out == 0);
}

void CHUNK_DECODER::deliver(const unsigned char* bytes, size_t n, CHUNK_SINK* sink) {
  plain_length_ += n;
  if (n == 0 || sink_refused_) return;
  if (!sink->put(bytes, n)) sink_refused_ = true;
}

void CHUNK_DECODER::failStream(int status) {
  outcome_ = kStreamFailed;
  stream_status_ = status;
  running_ = false;
}

CHUNK_DECODER::Outcome CHUNK_DECODER::finish() {
  if (running_) {
    running_ = false;
    if (decryption_.remaining() > 0) {
      outcome_ = kDecryptFailed;
    } else if (!stream_ended_) {
      failStream(KIPPER::kUncompressFailed);  // the stream stops short
    }
  }
  if (outcome_ == kDone && sink_refused_) outcome_ = kSinkFailed;
  return outcome_;
}

CHUNK_DECODER::Outcome CHUNK_DECODER::decode(XAES* cipher, const unsigned char* body, size_t n,
                                             uint64_t plainLimit, CHUNK_SINK* sink) {
  start(cipher, n, plainLimit);
  feed(body, n, sink);
  return finish();
}
