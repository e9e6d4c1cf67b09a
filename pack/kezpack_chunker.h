// KEZPACK::Chunker: the state of one pack or unpack run.
//
// It reads the input stream and writes the output stream (neither owned),
// counting the bytes that pass each way and keeping a running MD5 of each.
// Chunk bodies are worked in pieces through the chunk layout of core
// (chunk_layout.h): unpacking reads a body a piece at a time, decrypts and
// uncompresses it and writes the plain bytes as they come, so memory stays
// at a few pieces whatever the file's size or its headers claim; packing
// reads a chunk's plain bytes a piece at a time into its zlib stream, which
// is then encrypted into the current buffer and written. Every operation
// returns "" on success or the error text for the user, but unpackBody,
// whose Status says which kind of failure it met.
//
// Copying a Chunker copies only the streams, counts and digests: the copy is
// a snapshot of the stream state that Packer::unpack takes before probing
// for a header and puts back when the file turns out to have none. A copy
// has no password, no buffer and no working state and is never used for the
// work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kezpack_buff.h"
#include "secret_text.h"
#include "status.h"
#include "xmd5.h"

class ROSETTA;

namespace KEZPACK {

class Chunker {
 public:
  // Marks a body whose plain size is not known beforehand.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  Chunker(FILE* input, FILE* output, const SECRET_TEXT& password);
  ~Chunker();
  Chunker(const Chunker& other);
  Chunker& operator=(const Chunker& other);

  // Fills the (current) buffer with the next n input bytes.
  std::string read(uint64_t n);
  std::string read(uint64_t n, Buff* buffer);
  // Writes the (current) buffer to the output and empties it.
  std::string write();
  std::string write(Buff* buffer);
  // Writes the tree's text form and one NUL byte.
  std::string writemeta(const ROSETTA& tree);
  // The bytes writemeta writes: "" with them, or "bad metadata".
  static std::string metaText(const ROSETTA& tree, std::string* bytes);
  // Reads exactly n input bytes into bytes, counting and hashing them: false
  // when the input has fewer.
  bool readBody(unsigned char* bytes, size_t n) { return readBytes(bytes, n); }
  // "" when the input has no byte left (nothing is read or counted),
  // "failed to read from file" when looking fails, else beyond.
  std::string expectEnd(const std::string& beyond);

  // Packing a file of plainSize bytes in chunks of chunkSize: the length
  // of the chunk whose bytes come next.
  std::string nextChunk(uint64_t plainSize, uint64_t chunkSize, uint64_t* length) const;
  // Packing: reads the next plainLength input bytes in pieces and
  // compresses them into the chunk's zlib stream; last length = the
  // stream's length.
  std::string compress(uint64_t plainLength);
  // Packing: encrypts that stream with a fresh cipher into the current
  // buffer, the chunk's body; last length = the body's length.
  std::string encrypt();
  // Unpacking: reads a body of bodyLength bytes in pieces, decrypts it with
  // a fresh cipher, uncompresses it and writes the plain bytes; last length
  // = the plain bytes. With an expected size (a chunk header's) any other
  // plain size is "raw chunk size mismatch", and decoding stops as soon as
  // the body gives more; without, the body may decode to the largest chunk
  // the layout allows. Failures are reported in the order the steps would
  // meet them on the whole body: reading and writing (kIoError), the
  // cipher, decrypting, uncompressing and the size as BodyDecode::finish
  // tells them (kezpack_body.h); kNoMemory for the working state.
  Status unpackBody(uint64_t bodyLength, uint64_t expectedSize);

  // Where the input stands: the bytes read so far and their digest. A run
  // reads its input from the start, so the count is also the stream's
  // position.
  struct InputMark {
    long long count = 0;
    XMD5 digest;
  };
  InputMark inputMark() const { return InputMark{input_count_, input_digest_}; }
  // Puts the input back where the mark was taken, to read the bytes after
  // it again: false when the stream cannot be moved there.
  bool rewindInput(const InputMark& mark);

  // After a run whose output was written by another thread (kezpack_threads.h):
  // the bytes it wrote and their running digest.
  void adoptOutput(uint64_t outputCount, const XMD5& outputDigest) {
    output_count_ = outputCount;
    output_digest_ = outputDigest;
  }

  // Looks for a chunk header at the input position: "" with the header's
  // tree (stream after its NUL), "" with an empty tree (no header; stream
  // where it was), or an error text.
  std::string probe(ROSETTA* tree, std::string* comment);

  // Words for a KIPPER status code.
  static std::string kdiagnose(int status);

  long long getIn() const { return input_count_; }
  uint64_t getOn() const { return output_count_; }
  uint64_t getOpn() const { return last_length_; }
  // The digest of the bytes so far, which restarts it; the digest of no
  // bytes when none passed.
  std::string getImd5();
  std::string getOmd5();

 private:
  struct Work;
  class OutputSink;

  // The working state, made on first use: false when no memory can be had
  // for it.
  bool prepareWork();
  // Reads exactly n input bytes into bytes, counting and hashing them.
  bool readBytes(unsigned char* bytes, size_t n);
  // Writes n bytes to the output, counting and hashing them.
  bool writeBytes(const unsigned char* bytes, size_t n);
  static std::string digestHex(XMD5* digest);

  FILE* input_;
  long long input_count_;
  XMD5 input_digest_;
  FILE* output_;
  uint64_t output_count_;
  XMD5 output_digest_;
  SECRET_TEXT password_;
  uint64_t last_length_;
  Buff current_;
  std::unique_ptr<Work> work_;
};

}  // namespace KEZPACK
