// COMCRYPT: the chunked container layout of packed files, packed and
// unpacked in memory under one AES-256 key: the payloads of repository
// replies, and the per-file buffers of the transfer file functions.
//
// Data of at most one chunk are a single XAES blob of their zlib stream, with
// no header; longer data are chunks, each a tree-text header, a NUL and the
// blob of that chunk's zlib stream, closed by a header holding time_packed.
// The reader tells the forms apart by whether the data begin with a chunk
// header; it checks every size against the data before using it, and never
// reads past them.
//
// The header trees and the bodies (zlib, then XAES) are the chunk layout's
// one implementation in core (chunk_layout.h), which the packer uses too;
// finding the headers, the limits, the checks and every text are this
// library's own: CONTAINER_READER reads a container, whole here or as a
// download receives it.
//
// Results are texts: "" for success, else the error. Buffers handed out are
// malloc'd and belong to the caller (free); a lent buffer stays the
// caller's. The object owns its cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xerror.h"

class CHUNK_DECODER;
class CHUNK_ENCODER;
class GrowingBlock;
class XAES;

class COMCRYPT : public XERROR {
 public:
  // Plain bytes per chunk of a new object.
  static int chunk_size_default;
  // A header's text is at most this long, written and read: its NUL lies at
  // most this many bytes after its "[".
  static constexpr size_t kLongestHeader = 1000;

  // The payload writer's chunk sizes, the plain bytes per chunk it accepts
  // (setChunkSize).
  static constexpr int kSmallestChunk = 20;
  static constexpr int kLargestChunk = 500000000;
  // The longest container that a writer of this layout makes of `plain`
  // bytes, in any of its chunk sizes (see comcrypt.cc); a reader told how
  // many plain bytes to expect refuses a longer one unread. UINT64_MAX where
  // the sum would not fit.
  static uint64_t longestPacked(uint64_t plain);
  // The longest body of a chunk of `plain` bytes: the XAES blob of zlib's
  // longest stream of them.
  static uint64_t longestBody(uint64_t plain);

  // From a key of 64 hexadecimal digits; when the cipher cannot be made the
  // object is invalid ("XAES creation failure: " and the cipher's error).
  explicit COMCRYPT(const std::string& hexKey);
  ~COMCRYPT() override;
  COMCRYPT(const COMCRYPT&) = delete;
  COMCRYPT& operator=(const COMCRYPT&) = delete;

  // Accepted (true) for 20 .. 500,000,000; otherwise false and unchanged.
  bool setChunkSize(int size);
  int getChunkSize() const { return chunk_size; }
  // "\nDBG: ", " %d" for each of the n bytes, a newline, on standard output.
  static void outputDebugSegment(int n, const unsigned char* bytes);

  // One chunk body: compress then encrypt, or decrypt then uncompress.
  std::string packChunk(int n, const unsigned char* bytes, int* outLength, unsigned char** out);
  std::string unpackChunk(int n, const unsigned char* bytes, int* outLength, unsigned char** out);

  // A whole container. inputMd5 is the digest of the bytes read or packed,
  // outputMd5 of the bytes delivered. A chunk whose stream goes on past the
  // chunk_size_raw of its header is stopped at its first byte beyond, and
  // the container then fails with the size warning.
  std::string unpack(long long n, const unsigned char* data, std::string* inputMd5,
                     long long* outLength, unsigned char** out, std::string* outputMd5);
  // The same into a lent buffer, emptied first and keeping its block: it
  // holds the plain bytes when the result is "" or the size warning. No
  // more than plainLimit + 1 plain bytes are made: decoding stops at the
  // first byte past plainLimit, and the buffer then holds plainLimit + 1
  // bytes (with their digest, and that of the input read so far) for the
  // caller's own size check to refuse. So the memory a container takes is
  // bounded by what its caller was told to expect, however far it inflates.
  std::string unpack(long long n, const unsigned char* data, std::string* inputMd5,
                     GrowingBlock* plain, std::string* outputMd5, uint64_t plainLimit);
  std::string pack(long long n, const unsigned char* data, std::string* inputMd5,
                   long long* outLength, unsigned char** out, std::string* outputMd5);

 private:
  // The refusals common to pack and unpack: an invalid object, a negative
  // length, a null pointer; "" when the call may go ahead.
  std::string refuse(long long n, const unsigned char* data, const std::string* inputMd5,
                     const long long* outLength, unsigned char* const* out,
                     const std::string* outputMd5) const;
  // One body through the shared chunk code, with packChunk's and
  // unpackChunk's texts. decodeBlob appends at most plainLimit plain bytes
  // to plain; a stream that goes on beyond them is stopped there and sets
  // *pastLimit, with the result "" (the caller says what that means). A
  // buffer that cannot grow reads as "no memory" (code 7).
  std::string encodeBody(CHUNK_ENCODER* encoder, int n, const unsigned char* bytes,
                         int* outLength, unsigned char** out);
  std::string decodeBlob(CHUNK_DECODER* decoder, size_t n, const unsigned char* bytes,
                         uint64_t plainLimit, GrowingBlock* plain, bool* pastLimit);

  // unpack's work for both forms (CONTAINER_READER over the whole data);
  // *chunked tells which layout was read, and *sizeWarned whether the result
  // is the size warning (every byte came out, of another size than
  // announced) rather than a failure.
  std::string unpackInto(long long n, const unsigned char* data, std::string* inputMd5,
                         GrowingBlock* plain, std::string* outputMd5, uint64_t plainLimit,
                         bool* chunked, bool* sizeWarned);

  XAES* cipher;
  int chunk_size;
};
