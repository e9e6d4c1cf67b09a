// CHUNK_DECODER: one chunk body of the chunked container (chunk_layout.h)
// opened in bounded pieces: the XAES blob is decrypted and its zlib stream
// inflated as the body's bytes arrive, and the plain bytes go to a sink
// piece by piece. However long the body, and whatever its header claims, the
// decoder holds two working pieces of kPieceSize bytes and zlib's state:
// memory is set by the program, not by the file. A sink that lends room in
// memory gets its bytes inflated there directly, without the copy out of a
// piece.
//
// The body's length must be known at the start (the chunk header says it,
// or the file's or buffer's size for a body without header), because the
// cipher's stolen tail sits at its end. The bytes can come in any number of
// feeds of any size, read from a file or handed over whole from memory
// (decode). Bytes after the end of the zlib stream are ignored, as zlib's
// one-call form ignores them.
//
// Every body is a self-contained call over its bytes, its cipher and its
// sink: a decoder keeps nothing from one body to the next but its buffers
// and zlib's state (reset at every start), and shares nothing with other
// decoders, so bodies can be opened on several threads, one decoder each.
// The cipher and the sink are borrowed for the body; the decoder owns its
// buffers and zlib's state and cannot be copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk_sink.h"
#include "xaes.h"
#include "xaes_decryption.h"

struct z_stream_s;

class CHUNK_DECODER {
 public:
  // The outcome of a body, in the order a reader reports them: a failure of
  // the decryption stops the body before its stream is looked at, a broken
  // stream before its size, and a sink's refusal is reported only when the
  // body itself was sound.
  enum Outcome {
    kDone,
    kDecryptFailed,  // no blob (under 16 bytes, invalid cipher) or a cipher failure
    kStreamFailed,   // corrupt or truncated zlib stream, or no memory: see streamStatus
    kTooLong,        // the stream decodes to more than the plain limit
    kSinkFailed,     // the sink refused bytes
  };

  // Bytes of one working piece.
  static constexpr size_t kPieceSize = 256 * 1024;
  // The most of a sink's room filled by one call of zlib, whose counts are
  // 32-bit.
  static constexpr size_t kLargestRoom = size_t{1} << 30;

  CHUNK_DECODER();
  ~CHUNK_DECODER();
  CHUNK_DECODER(const CHUNK_DECODER&) = delete;
  CHUNK_DECODER& operator=(const CHUNK_DECODER&) = delete;

  // Makes now what the decoder otherwise makes on its first body: its
  // buffers and the memory zlib's state and window take
  // (WORKER_MEMORY::kInflateState), which zlib is handed through its
  // allocation hooks, so that no body it opens afterwards allocates (a
  // chunk being written must not run short midway). False when they cannot
  // be had.
  bool reserve();

  // Begins a body of bodyLength bytes encrypted under cipher, whose stream
  // may decode to at most plainLimit bytes: decoding stops at the first byte
  // beyond (a sink's room is not filled past it either).
  void start(XAES* cipher, uint64_t bodyLength, uint64_t plainLimit);
  // Takes the next n bytes of the body (in total no more than its length)
  // and gives the plain bytes they complete to sink. After a failure of the
  // body the bytes are taken and ignored.
  void feed(const unsigned char* bytes, size_t n, CHUNK_SINK* sink);
  // The outcome once the body's last byte has been fed; a body not fed to
  // its end is a failed decryption.
  Outcome finish();

  // start, one feed of all n bytes, finish: a body held in memory.
  Outcome decode(XAES* cipher, const unsigned char* body, size_t n, uint64_t plainLimit,
                 CHUNK_SINK* sink);

  // Plain bytes the stream gave so far, whether the sink kept them or not
  // (with kTooLong, the limit: the bytes past it are not decoded).
  uint64_t plainLength() const { return plain_length_; }
  // The zlib wrapper's status code for kStreamFailed: KIPPER::kUncompressFailed
  // (6) or KIPPER::kNoMemory (7).
  int streamStatus() const { return stream_status_; }

 private:
  bool prepare();
  static void* zlibAlloc(void* self, unsigned items, unsigned size);
  static void zlibFree(void* self, void* address);
  void inflatePiece(const unsigned char* piece, size_t n, CHUNK_SINK* sink);
  void deliver(const unsigned char* bytes, size_t n, CHUNK_SINK* sink);
  void failStream(int status);

  XAES_DECRYPTION decryption_;
  z_stream_s* zlib_;          // made on first use, reset for every body
  unsigned char* decrypted_;  // kPieceSize + XAES_DECRYPTION::kExtraOutput bytes
  unsigned char* inflated_;   // kPieceSize bytes
  unsigned char* zlib_memory_;  // kInflateState bytes, handed out to zlib in turn
  size_t zlib_used_;
  uint64_t plain_limit_;
  uint64_t plain_length_;
  Outcome outcome_;
  int stream_status_;
  bool running_;              // between start and the first failure
  bool stream_ended_;
  bool sink_refused_;
};
