// KEZPACK::Chunker: the state of one pack or unpack run.
//
// It reads the input stream and writes the output stream (neither owned),
// counting the bytes that pass each way and keeping a running MD5 of each,
// and moves one chunk at a time through two work buffers: read, compress or
// uncompress, encrypt or decrypt, write. Each transformation fills the spare
// buffer from the current one, empties the current one and swaps the two,
// so a chunk is never held more than twice. Every operation returns "" on
// success or the error text for the user.
//
// Copying a Chunker copies only the streams, counts and digests: the copy is
// a snapshot of the stream state that Packer::unpack takes before probing
// for a header and puts back when the file turns out to have none. A copy
// has no password and no buffers and is never used for the work itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kezpack_buff.h"
#include "xmd5.h"

class ROSETTA;

namespace KEZPACK {

class Chunker {
 public:
  // Marks an uncompression whose result size is not known beforehand.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  Chunker(FILE* input, FILE* output, std::string password);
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

  std::string compress();
  // With an expected size the result buffer is that size plus one byte, so
  // a stream that decodes to more stops there and shows as a mismatch;
  // without one it grows up to the largest chunk the layout allows.
  std::string uncompress(uint64_t expectedSize = kUnknownSize);
  std::string encrypt();
  std::string decrypt();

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
  // Replaces the current buffer with a transformation's result block.
  std::string takeResult(unsigned char* block, uint64_t length);
  static void addToDigest(XMD5* digest, const unsigned char* bytes, uint64_t n);
  static std::string digestHex(XMD5* digest);

  FILE* input_;
  long long input_count_;
  XMD5 input_digest_;
  FILE* output_;
  uint64_t output_count_;
  XMD5 output_digest_;
  std::string password_;
  uint64_t last_length_;
  Buff first_;
  Buff second_;
  Buff* spare_;
  Buff* current_;
};

}  // namespace KEZPACK
