// CHUNK_ENCODER: the body of one chunk of the chunked container
// (chunk_layout.h) made from its plain bytes: they are deflated as they
// arrive, in pieces of any size, into the chunk's zlib stream (zlib's default
// level: the same stream as zlib's one-call compress), which is then
// encrypted into an XAES blob.
//
// The plain bytes never need to be held whole. The zlib stream does: the
// chunk header that precedes the body gives the body's length, and the
// cipher's stolen tail needs the stream's end. So memory is the compressed
// size of the largest chunk, which the writer's chunk size sets.
//
// Every chunk is a self-contained call over its bytes and its cipher: the
// encoder keeps nothing from one chunk to the next but its stream buffer and
// zlib's state (reset at every start), and shares nothing with other
// encoders, so chunks can be made on several threads, one encoder each. The
// encoder owns its buffer and zlib's state and cannot be copied. Statuses
// are the zlib wrapper's codes (kipper.h); a failure is sticky until the
// next start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xaes.h"

struct z_stream_s;

class CHUNK_ENCODER {
 public:
  CHUNK_ENCODER();
  ~CHUNK_ENCODER();
  CHUNK_ENCODER(const CHUNK_ENCODER&) = delete;
  CHUNK_ENCODER& operator=(const CHUNK_ENCODER&) = delete;

  // Makes now zlib's state and the buffer for the stream of a chunk of up
  // to plainSize bytes (WORKER_MEMORY's formula for a packing worker's
  // coder), so that such chunks allocate nothing.
  // False when they cannot be had.
  bool reserve(size_t plainSize);

  // Begins a chunk: KIPPER::kSuccess, or KIPPER::kNoMemory when zlib's
  // state cannot be had.
  int start();
  // Deflates the next n plain bytes: KIPPER::kSuccess; kBadLength when the
  // chunk would hold more plain bytes than its header can say;
  // kCompressFailed when the stream would outgrow a blob; kNoMemory.
  int add(const unsigned char* plain, size_t n);
  // Ends the stream; stream() then holds it.
  int finish();
  // start, add of all n bytes, finish: a chunk held in memory.
  int encode(const unsigned char* plain, size_t n);

  uint64_t plainLength() const { return plain_length_; }
  const unsigned char* stream() const { return stream_; }
  size_t streamLength() const { return stream_length_; }

  // The body: the XAES blob of the finished stream under cipher, in a
  // malloc'd buffer for the caller. False, with the cipher's caveat, when
  // the cipher refuses it (also before finish).
  bool encrypt(XAES* cipher, unsigned char** body, int* bodyLength) const;

 private:
  int deflateInto(int flush);
  bool grow();
  bool growTo(size_t capacity);
  int fail(int status);

  z_stream_s* zlib_;       // made on first use, reset for every chunk
  unsigned char* stream_;  // malloc'd, kept for the next chunks
  size_t capacity_;
  size_t stream_length_;
  uint64_t plain_length_;
  int status_;
  bool finished_;
};
