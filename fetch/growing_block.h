// GrowingBlock: a malloc'd byte block that grows as bytes are added and is
// a chunk sink: the output block of COMCRYPT::pack and unpack, the sink
// into which a chunk body is decoded, and the block a reply is received
// into.
//
// It grows by at least a fixed step per enlargement, so a container is
// built with few reallocations, and it is trimmed to its contents when it
// is handed out. It lends the decoder the room behind its bytes, so that
// they are inflated in place. One buffer can serve call after call (reset),
// keeping the block it grew to: a download unpacks part after part into
// the same memory instead of touching fresh pages for every part.
//
// As a sink it can keep a running digest of what it is given: the digest
// is computed on a thread of its own (DIGEST_THREAD, one for the buffer's
// life, started when it first digests) while more bytes are made, settled
// whenever the block has to move and by settleDigest().
//
// It owns its malloc'd block until release(); the digest is the caller's.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "chunk_sink.h"
#include "digest_thread.h"

class GrowingBlock : public CHUNK_SINK {
 public:
  // Spare bytes allocated beyond the capacity and kept free inside it by
  // put and room: the container's sizing rule, which sets when the block
  // grows and so the capacity a refusal reports (wanted()).
  static constexpr size_t kSlack = 5;

  GrowingBlock() = default;
  ~GrowingBlock() override;
  GrowingBlock(const GrowingBlock&) = delete;
  GrowingBlock& operator=(const GrowingBlock&) = delete;

  // On an empty buffer: room for capacity bytes (a block kept from earlier
  // use that is large enough stays as it is), and the least growth of every
  // enlargement; false when the block cannot be had.
  bool reserve(size_t capacity, size_t step);
  // Empty again for the next call, keeping the block; a digest is dropped
  // unsettled.
  void reset();
  // Room for `needed` bytes in all; false when the block cannot grow (the
  // old one stays, and wanted() tells the capacity asked for).
  bool ensure(size_t needed);
  // Appends n bytes; the caller has ensured the room. Not digested.
  void append(const void* bytes, size_t n) {
    if (n == 0) return;
    memcpy(bytes_ + used_, bytes, n);
    used_ += n;
  }
  // Every byte given from now on also goes to the digest, which holds them
  // all once settleDigest() has returned; null stops that unsettled.
  void digestInto(XMD5* digest);
  void settleDigest();
  // The sink: grows as needed, then appends. Once a piece could not be kept
  // the buffer takes nothing more.
  bool put(const unsigned char* bytes, size_t n) override;
  // The room behind the bytes, as put would leave it (kSlack spare bytes
  // inside the capacity).
  unsigned char* room(size_t* n) override;
  void took(size_t n) override;
  // Keeps only the first n bytes held (all of them when there are fewer);
  // for a block that does not digest.
  void cut(size_t n) {
    if (n < used_) used_ = n;
  }
  // Cut to the bytes used and handed to the caller (null for none); false
  // when the cut fails, which frees the block.
  bool release(unsigned char** out);

  // The bytes held (null before the first block).
  const unsigned char* data() const { return bytes_; }
  size_t used() const { return used_; }
  size_t wanted() const { return wanted_; }
  bool refused() const { return refused_; }

 private:
  // The bytes made since the last call are lent to the digest.
  void digestMade();

  unsigned char* bytes_ = nullptr;
  size_t capacity_ = 0;
  size_t step_ = 0;
  size_t used_ = 0;
  size_t wanted_ = 0;
  bool refused_ = false;
  XMD5* digest_ = nullptr;
  DIGEST_THREAD digesting_;
  size_t digest_from_ = 0;  // the bytes from here on are not handed to it yet
};
