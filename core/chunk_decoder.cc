#include "chunk_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kipper.h"
#include "worker_memory.h"

CHUNK_DECODER::CHUNK_DECODER()
    : zlib_(nullptr),
      decrypted_(nullptr),
      inflated_(nullptr),
      zlib_memory_(nullptr),
      zlib_used_(0),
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
  free(zlib_memory_);
}

// zlib's state and its window come out of the decoder's own block, in the
// order zlib asks for them; anything beyond it (a window made again, a
// zlib that asks for more than its formula) from malloc.
void* CHUNK_DECODER::zlibAlloc(void* self, unsigned items, unsigned size) {
  CHUNK_DECODER* decoder = static_cast<CHUNK_DECODER*>(self);
  const size_t bytes = static_cast<size_t>(items) * size;
  const size_t aligned = (bytes + 15) & ~size_t{15};
  if (aligned >= bytes && aligned <= WORKER_MEMORY::kInflateState - decoder->zlib_used_) {
    void* block = decoder->zlib_memory_ + decoder->zlib_used_;
    decoder->zlib_used_ += aligned;
    return block;
  }
  return calloc(items, size);
}

void CHUNK_DECODER::zlibFree(void* self, void* address) {
  CHUNK_DECODER* decoder = static_cast<CHUNK_DECODER*>(self);
  const unsigned char* block = static_cast<const unsigned char*>(address);
  if (block >= decoder->zlib_memory_ && block < decoder->zlib_memory_ + WORKER_MEMORY::kInflateState) {
    return;  // the decoder's own, freed with it
  }
  free(address);
}

// The buffers and zlib's state, made once and kept for the next bodies.
bool CHUNK_DECODER::prepare() {
  if (decrypted_ == nullptr) {
    decrypted_ = static_cast<unsigned char*>(malloc(kPieceSize + XAES_DECRYPTION::kExtraOutput));
  }
  if (inflated_ == nullptr) inflated_ = static_cast<unsigned char*>(malloc(kPieceSize));
  if (zlib_memory_ == nullptr) {
    zlib_memory_ = static_cast<unsigned char*>(malloc(WORKER_MEMORY::kInflateState));
  }
  if (decrypted_ == nullptr || inflated_ == nullptr || zlib_memory_ == nullptr) return false;
  if (zlib_ == nullptr) {
    z_stream* fresh = new (std::nothrow) z_stream();
    if (fresh == nullptr) return false;
    fresh->zalloc = zlibAlloc;
    fresh->zfree = zlibFree;
    fresh->opaque = this;
    zlib_used_ = 0;
    if (inflateInit(fresh) != Z_OK) {
      delete fresh;
      return false;
    }
    zlib_ = fresh;
    return true;
  }
  return inflateReset(zlib_) == Z_OK;
}

bool CHUNK_DECODER::reserve() { return prepare(); }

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
