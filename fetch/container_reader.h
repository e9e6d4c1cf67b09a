// CONTAINER_READER: a container in the chunked layout (COMCRYPT's) read as
// its bytes arrive, in pieces of any size, into a buffer of plain bytes: the
// one reader of the layout behind COMCRYPT::unpack, which hands it a buffer
// whole, and behind a download, which hands it a reply's payload as it is
// received and keeps none of it.
//
// The container's length is known at the start (a download's esiz). The
// reader holds no more of it than one header text (at most
// COMCRYPT::kLongestHeader bytes and its NUL) and the chunk decoder's
// working pieces: a body is decrypted and inflated while it arrives. It
// tells the two forms apart as COMCRYPT does, from the first bytes, and
// checks every header as it completes, so a container that cannot be right
// is refused at the first byte that shows it, and feed() then says that no
// more is wanted; so it does once the container is complete (bytes after the
// terminal header are not the container's, and not digested), or once the
// plain bytes pass the caller's limit or a chunk's own size.
//
// A reader that is told how many plain bytes the container is to hold
// (Bounds::plain_bytes, a download's rsiz) also refuses a chunk that says it
// holds more than are still to come, and a body longer than its chunk's
// plain bytes can need (chunk_size_pack beyond the XAES blob of zlib's
// longest stream of chunk_size_raw bytes), each with the text of a negative
// size of its kind: no container a writer makes is refused so, and none
// that is refused so is received to its end.
//
// Digests: of the container's bytes read (first header through the
// terminal header's NUL, or the whole blob), on a thread of their own;
// pieces that the caller keeps unchanged until finish() are lent to it,
// others copied. The plain bytes are digested as they are made (the
// buffer's own digest thread).
//
// Ownership: the cipher and the plain buffer are borrowed for the
// container; the reader owns its decoder, its header text and its digest
// threads. One container per object: start, any number of feed calls,
// finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chunk_decoder.h"
#include "digest_thread.h"
#include "rosetta.h"
#include "xmd5.h"

class GrowingBlock;
class XAES;

class CONTAINER_READER {
 public:
  struct Bounds {
    // Plain bytes past this many are not decoded: decoding stops at the
    // first byte beyond, which the buffer then holds.
    uint64_t plain_limit = UINT64_MAX;
    // The plain bytes the container is to hold, when the caller knows it;
    // every chunk's sizes are then checked against it as its header comes.
    uint64_t plain_bytes = UINT64_MAX;
  };

  // Where the container stands.
  enum State {
    kReading,    // more bytes are wanted
    kComplete,   // the container is whole: its terminal header, or the end of its blob
    kOverrun,    // the plain bytes went past the caller's limit or past what a
                 // chunk said it holds: nothing more is decoded
    kFailed,     // the container is refused (finish() says why)
  };

  // The same message COMCRYPT's in-memory reader gives for what a body's
  // decoding came to ("" for a body that decoded whole, or that went past
  // its limit: *pastLimit then says so).
  static std::string bodyText(CHUNK_DECODER::Outcome outcome, const CHUNK_DECODER& decoder,
                              const GrowingBlock& plain, bool* pastLimit);

  // Pieces lent (inputStays) must stay unchanged until finish(); others are
  // copied for their digest.
  CONTAINER_READER(XAES* cipher, GrowingBlock* plain, bool inputStays);
  ~CONTAINER_READER();
  CONTAINER_READER(const CONTAINER_READER&) = delete;
  CONTAINER_READER& operator=(const CONTAINER_READER&) = delete;

  // Begins a container of `length` bytes; the plain buffer is emptied.
  void start(uint64_t length, const Bounds& bounds);
  // Takes the next n bytes of the container (bytes beyond its length are
  // not taken). True while more are wanted.
  bool feed(const unsigned char* bytes, size_t n);
  State state() const { return state_; }
  // Bytes of the container taken so far.
  uint64_t taken() const { return taken_; }
  // The X1 or X2 line for data whose first bytes only looked like a header
  // ("" otherwise), for the caller to print where the reading began.
  const std::string& note() const { return note_; }

  // The result once the caller has fed what it had: "" or COMCRYPT's text
  // (its size warning included). The digests are set for "", for the size
  // warning and for a container stopped past its limit; *chunked tells
  // which form was read, *sizeWarned whether the text is the size warning.
  std::string finish(std::string* inputMd5, std::string* outputMd5, bool* chunked,
                     bool* sizeWarned);

 private:
  enum Step { kProbing, kBlob, kHeader, kBody, kDone };

  bool fail(const std::string& text);
  // Hands the bytes to the input digest, lent (they stay until finish) or
  // copied.
  void digestInput(const unsigned char* bytes, size_t n, bool lent);
  // The steps, each taking what it can of the piece and saying how much.
  size_t probe(const unsigned char* bytes, size_t n);
  size_t header(const unsigned char* bytes, size_t n);
  size_t body(const unsigned char* bytes, size_t n);
  size_t bodyBytes(const unsigned char* bytes, size_t n, bool lent);
  // The probe has decided: a blob (the bytes it took are the blob's
  // first), or a chunked container whose first header it read.
  void beginBlob();
  void beginChunks();
  // The current header read: its chunk's checks, and its body begun.
  void beginChunk();
  void endBody();
  void endBlob();

  XAES* cipher_;
  GrowingBlock* plain_;
  const bool input_stays_;
  CHUNK_DECODER decoder_;
  DIGEST_THREAD input_digest_;
  XMD5 output_digest_;
  ROSETTA header_tree_;
  std::string header_text_;  // the header read so far, at most its NUL's limit
  std::string note_;
  std::string error_;

  Bounds bounds_;
  uint64_t length_ = 0;
  uint64_t taken_ = 0;
  State state_ = kReading;
  Step step_ = kProbing;
  bool chunked_ = false;
  bool digesting_ = false;    // the plain buffer digests into output_digest_
  long long total_ = -1;      // total_size_raw of the first header
  int count_ = -1;            // chunk_count of the first header
  int chunk_ = 0;             // the index of the current chunk
  size_t header_room_ = 0;    // the most bytes the current header and its NUL may take
  uint64_t body_left_ = 0;    // bytes of the current body (or the blob) still to come
  bool own_size_first_ = false;  // the chunk's own size ends its decoding before the limit
  bool overflowed_ = false;   // a chunk went on past its own raw size
  bool blob_limited_ = false;  // the caller's limit ends the blob before its own
};
