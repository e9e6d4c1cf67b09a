/*
 * Implements CHUNK_ENCODER's streaming deflate. start makes zlib's state once and resets it for
 * every later chunk; add passes plain bytes to deflateInto in calls of at most 1 << 30 bytes, and
 * finish drives Z_FINISH until the stream ends. The stream buffer grows by doubling from 64 KiB up
 * to kLargestStream, or is sized up front by reserve from deflateBound. status_ holds the first
 * failure, and add, finish and encrypt refuse to go on until start clears it.
 */
#include "chunk_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "chunk_header.h"
#include "kipper.h"

namespace {

constexpr size_t kFirstCapacity = 64 * 1024;
// The blob of the stream, 16 bytes longer, must fit the header's int.
constexpr size_t kLargestStream = static_cast<size_t>(CHUNK_HEADER::kLargestSize) - XAES::kBlockSize;
// zlib counts its input and output in 32-bit units.
constexpr size_t kLargestCall = 1u << 30;

}  // namespace

// Nothing is allocated until start or reserve.
CHUNK_ENCODER::CHUNK_ENCODER()
    : zlib_(nullptr),
      stream_(nullptr),
      capacity_(0),
      stream_length_(0),
      plain_length_(0),
      status_(KIPPER::kNotSet),
      finished_(false) {}

// deflateEnd runs only when start made zlib's state; free on a null stream_ does nothing.
CHUNK_ENCODER::~CHUNK_ENCODER() {
  if (zlib_ != nullptr) {
    deflateEnd(zlib_);
    delete zlib_;
  }
  free(stream_);
}

// Recording the status makes the failure sticky: add and finish return it unchanged until the next
// start.
int CHUNK_ENCODER::fail(int status) {
  status_ = status;
  return status;
}

int CHUNK_ENCODER::start() {
  stream_length_ = 0;
  plain_length_ = 0;
  finished_ = false;
  status_ = KIPPER::kSuccess;
  if (zlib_ == nullptr) {
    // nothrow new, so running out of memory comes back as kNoMemory instead of an exception.
    z_stream* fresh = new (std::nothrow) z_stream();
    if (fresh == nullptr) return fail(KIPPER::kNoMemory);
    // The one-call compress's parameters, so that the stream is the same.
    const int rc = deflateInit(fresh, Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
      delete fresh;
      return fail(rc == Z_MEM_ERROR ? KIPPER::kNoMemory : KIPPER::kCompressFailed);
    }
    zlib_ = fresh;
    return status_;
  }
  // Reset keeps zlib's allocated state and the stream buffer, so later chunks reuse them.
  if (deflateReset(zlib_) != Z_OK) return fail(KIPPER::kCompressFailed);
  return status_;
}

bool CHUNK_ENCODER::grow() {
  if (capacity_ >= kLargestStream) return false;
  // Capacity goes 0, 65536, 131072, 262144, and so on, and the last step is cut down to
  // kLargestStream.
  return growTo(std::min(std::max(capacity_ * 2, kFirstCapacity), kLargestStream));
}

bool CHUNK_ENCODER::growTo(size_t capacity) {
  // On failure realloc leaves the old buffer and capacity_ as they were, so bytes already deflated
  // survive.
  unsigned char* grown = static_cast<unsigned char*>(realloc(stream_, capacity));
  if (grown == nullptr) return false;
  stream_ = grown;
  capacity_ = capacity;
  return true;
}

bool CHUNK_ENCODER::reserve(size_t plainSize) {
  if (start() != KIPPER::kSuccess) return false;
  // zlib's own bound on the stream of so many bytes at these parameters.
  const uLong bound = deflateBound(zlib_, static_cast<uLong>(std::min<size_t>(plainSize, ULONG_MAX)));
  const size_t capacity = std::min(static_cast<size_t>(bound), kLargestStream);
  // reserve only grows the buffer and never shrinks it, so a later smaller reserve keeps the
  // larger one.
  return capacity <= capacity_ || growTo(capacity);
}

// Runs deflate until it has taken all its input (Z_NO_FLUSH) or ended the
// stream (Z_FINISH), growing the stream buffer as it fills.
int CHUNK_ENCODER::deflateInto(int flush) {
  for (;;) {
    if (stream_length_ == capacity_) {
      // A full buffer already at the largest size means the stream would outgrow a blob
      // (kCompressFailed); a failing grow below it is kNoMemory.
      if (capacity_ >= kLargestStream) return fail(KIPPER::kCompressFailed);
      if (!grow()) return fail(KIPPER::kNoMemory);
    }
    const size_t free = std::min(capacity_ - stream_length_, kLargestCall);
    const uInt inputBefore = zlib_->avail_in;
    zlib_->next_out = stream_ + stream_length_;
    zlib_->avail_out = static_cast<uInt>(free);
    const int rc = deflate(zlib_, flush);
    // Bytes written are the room offered minus the room left: offered 65536 with 1000 left adds
    // 64536.
    stream_length_ += free - zlib_->avail_out;
    if (rc == Z_STREAM_END) return status_;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(KIPPER::kCompressFailed);
    // No progress with space to spare would never end.
    if (zlib_->avail_out == free && zlib_->avail_in == inputBefore) {
      return fail(KIPPER::kCompressFailed);
    }
    // With Z_NO_FLUSH, control returns once all input is taken; output zlib still holds back comes
    // out at finish.
    if (flush == Z_NO_FLUSH && zlib_->avail_in == 0) return status_;
  }
}

int CHUNK_ENCODER::add(const unsigned char* plain, size_t n) {
  if (status_ != KIPPER::kSuccess) return status_;
  if (finished_) return fail(KIPPER::kCompressFailed);
  // Written as a subtraction so that plain_length_ + n cannot overflow; plain_length_ never
  // exceeds kLargestSize.
  if (n > static_cast<uint64_t>(CHUNK_HEADER::kLargestSize) - plain_length_) {
    return fail(KIPPER::kBadLength);
  }
  while (n > 0) {
    const size_t take = std::min(n, kLargestCall);
    zlib_->next_in = const_cast<unsigned char*>(plain);
    zlib_->avail_in = static_cast<uInt>(take);
    if (deflateInto(Z_NO_FLUSH) != KIPPER::kSuccess) return status_;
    // plain_length_ counts a piece only after deflate took all of it.
    plain_length_ += take;
    plain += take;
    n -= take;
  }
  return status_;
}

int CHUNK_ENCODER::finish() {
  if (status_ != KIPPER::kSuccess || finished_) return status_;
  // Z_FINISH with no new input flushes what zlib holds and writes the stream's end.
  zlib_->next_in = nullptr;
  zlib_->avail_in = 0;
  if (deflateInto(Z_FINISH) != KIPPER::kSuccess) return status_;
  finished_ = true;
  return status_;
}

int CHUNK_ENCODER::encode(const unsigned char* plain, size_t n) {
  if (start() != KIPPER::kSuccess || add(plain, n) != KIPPER::kSuccess) return status_;
  return finish();
}

bool CHUNK_ENCODER::encrypt(XAES* cipher, unsigned char** body, int* bodyLength) const {
  // Only a finished stream without failure is encrypted; otherwise the cipher's caveat says why.
  if (!finished_ || status_ != KIPPER::kSuccess) {
    cipher->setCaveat("encrypt, no finished stream");
    return false;
  }
  return cipher->encrypt(body, bodyLength, stream_, static_cast<int>(stream_length_));
}
