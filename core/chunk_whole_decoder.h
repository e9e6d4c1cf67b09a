// CHUNK_WHOLE_DECODER: the fast road for a chunk body held whole whose plain
// size a chunk header gives: the XAES blob decrypted in one pass and its zlib
// stream inflated by libdeflate in one call, straight into a buffer of that
// size (libdeflate inflates about three times as fast as zlib).
//
// It judges no body: it either delivers exactly the plain bytes of a sound
// body, the bytes any zlib reader gives for it, or says that it will not,
// and the caller then works the body through CHUNK_DECODER, whose outcome
// (and so every failure text a reader derives from it) is the one judgement
// of a body. To keep that one judgement it takes only streams that zlib and
// libdeflate read alike: a 32 KiB window (the only one zlib's compress
// writes), no preset dictionary, a checksum that matches, and exactly the
// expected number of plain bytes.
//
// One object per thread: it owns a libdeflate decompressor and a buffer for
// the decrypted stream, kept for the next bodies; the cipher is borrowed for
// the call. Not copyable.
#pragma once

#include <cstddef>

#include "xaes.h"

struct libdeflate_decompressor;

class CHUNK_WHOLE_DECODER {
 public:
  CHUNK_WHOLE_DECODER() = default;
  ~CHUNK_WHOLE_DECODER();
  CHUNK_WHOLE_DECODER(const CHUNK_WHOLE_DECODER&) = delete;
  CHUNK_WHOLE_DECODER& operator=(const CHUNK_WHOLE_DECODER&) = delete;

  // Makes now the decompressor and the buffer for the stream of a body of up
  // to bodySize bytes, so that such bodies allocate nothing. False when they
  // cannot be had.
  bool reserve(size_t bodySize);

  // True when out (plainSize bytes) now holds the plain bytes of the n-byte
  // body; false when the body must go the streaming road (it may be unsound,
  // or merely of a kind this road does not take, or memory was short).
  bool decode(XAES* cipher, const unsigned char* body, size_t n, unsigned char* out,
              size_t plainSize);

 private:
  libdeflate_decompressor* inflater_ = nullptr;
  unsigned char* stream_ = nullptr;  // the decrypted body
  size_t capacity_ = 0;
};
