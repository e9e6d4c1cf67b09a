// KEZPACK chunk bodies, with the packer's checks and texts, for whichever
// thread works them and wherever their bytes come from: a body read from the
// file in pieces, held whole by a worker, or handed over in pieces by the
// reading thread.
//
//   BodyDecode   one body decrypted and uncompressed into a sink
//   sealBody     a finished zlib stream encrypted into a body
//
// Internal to the packer. Nothing here is shared between threads: each
// thread has its own decoder or encoder and makes its own cipher per body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chunk_decoder.h"
#include "chunk_encoder.h"
#include "chunk_sink.h"
#include "kezpack_chunker.h"
#include "status.h"
#include "xaes.h"

namespace KEZPACK {

class BodyDecode {
 public:
  // The decoder and the password are borrowed for the object's life; every
  // body gets a cipher of its own.
  BodyDecode(CHUNK_DECODER* decoder, const SECRET_TEXT& password);
  ~BodyDecode();

  // Begins a body of bodyLength bytes. With an expected size (a chunk
  // header's; Chunker::kUnknownSize for none) any other plain size is "raw chunk size mismatch", and
  // decoding stops as soon as the body gives more; without, the body may
  // decode to the largest chunk the layout allows.
  void start(uint64_t bodyLength, uint64_t expectedSize);
  // The next n bytes of the body; the plain bytes they complete go to sink.
  void feed(const unsigned char* bytes, size_t n, CHUNK_SINK* sink);
  // The body's result once its last byte is fed: ok or the failure, in the
  // order the steps meet them on the whole body (the cipher, decrypting,
  // uncompressing, the size, the sink). plainLength receives the plain bytes
  // the stream gave. A failure for want of memory (the body's cipher or its
  // stream's state could not be had) is kNoMemory, the sink's refusal
  // kIoError, and a body that does not decrypt, uncompress or match its
  // size kDamaged.
  Status finish(uint64_t* plainLength);

 private:
  CHUNK_DECODER* decoder_;
  const SECRET_TEXT& password_;
  std::unique_ptr<XAES> cipher_;  // a new one for every body
  Status failure_;                // found before the stream is looked at
  uint64_t expected_ = Chunker::kUnknownSize;
};

// The failure of a compression status of the chunk encoder: kNoMemory for
// KIPPER::kNoMemory.
Status compressFailure(int status);

// The body of the finished stream of encoder, encrypted under a fresh cipher
// (so every body gets its own vector): ok with *body malloc'd for the
// caller, or the failure, kNoMemory when the cipher or the blob found no
// memory.
Status sealBody(const CHUNK_ENCODER& encoder, const SECRET_TEXT& password, unsigned char** body,
                int* bodyLength);

// The failure of a cipher that could not be made: the cipher's own words
// for a key it refuses, "out of memory" (kNoMemory) when it found none.
Status cipherFailure(const XAES& cipher);

}  // namespace KEZPACK
