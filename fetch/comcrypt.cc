// COMCRYPT: construction, chunk size, the debug dump and the body of one
// chunk, made and opened by the chunk layout's shared code (core).
#include "comcrypt.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chunk_layout.h"
#include "growing_block.h"
#include "kipper.h"
#include "xaes.h"

int COMCRYPT::chunk_size_default = 10000000;

COMCRYPT::COMCRYPT(const std::string& hexKey)
    : XERROR("COMCRYPT"), cipher(new XAES(hexKey)), chunk_size(chunk_size_default) {
  if (!cipher->isValid()) setInvalid("XAES creation failure: " + cipher->getLastError());
}

COMCRYPT::~COMCRYPT() { delete cipher; }

namespace {

// a + b and a * b, or UINT64_MAX where they would not fit.
uint64_t addOrMost(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
uint64_t timesOrMost(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The longest chunk of `plain` bytes in the chunked form: its header and NUL,
// and its body, the XAES blob (XAES::kBlockSize beyond its input, no padding)
// of the chunk's zlib stream. Deflate cannot shrink data that do not repeat:
// it stores them, and compressBound is zlib's own bound on that growth (a
// few bytes per stored block and the stream's frame).
uint64_t longestChunk(uint64_t plain) {
  const uint64_t stream = compressBound(static_cast<uLong>(plain));
  return COMCRYPT::kLongestHeader + 1 + XAES::kBlockSize + stream;
}

}  // namespace

uint64_t COMCRYPT::longestPacked(uint64_t plain) {
  // The writer's chunks hold chunk_size_default bytes, the last one fewer,
  // and the terminal header closes them; data of one chunk or none are a
  // blob alone, shorter than that. Every header is counted at the longest a
  // reader takes, ten times what the writer's own need, which leaves room
  // for a writer's extra members. (A writer packing in smaller chunks
  // would add a header and a stream frame per chunk beyond this.)
  const uint64_t chunkSize = static_cast<uint64_t>(std::max(chunk_size_default, 1));
  const uint64_t rest = plain % chunkSize;
  uint64_t longest = timesOrMost(plain / chunkSize, longestChunk(chunkSize));
  if (rest > 0) longest = addOrMost(longest, longestChunk(rest));
  return addOrMost(longest, kLongestHeader + 1);
}

bool COMCRYPT::setChunkSize(int size) {
  if (size < 20 || size > 500000000) return false;
  chunk_size = size;
  return true;
}

void COMCRYPT::outputDebugSegment(int n, const unsigned char* bytes) {
  printf("\nDBG: ");
  for (int i = 0; i < n; ++i) printf(" %d", bytes[i]);
  printf("\n");
}

std::string COMCRYPT::refuse(long long n, const unsigned char* data, const std::string* inputMd5,
                             const long long* outLength, unsigned char* const* out,
                             const std::string* outputMd5) const {
  if (!isValid()) return "COMCRYPT object invalid";
  if (n < 0 || data == nullptr || inputMd5 == nullptr || outLength == nullptr || out == nullptr ||
      outputMd5 == nullptr) {
    return "Invalid/NULL pointer arguments";
  }
  return "";
}

std::string COMCRYPT::encodeBody(CHUNK_ENCODER* encoder, int n, const unsigned char* bytes,
                                 int* outLength, unsigned char** out) {
  *out = nullptr;
  if (n < 0 || encoder->encode(bytes, static_cast<size_t>(n)) != KIPPER::kSuccess) {
    return "failed to compress";
  }
  if (encoder->encrypt(cipher, out, outLength) && *outLength > 0) return "";
  free(*out);
  *out = nullptr;
  return "aes encrypt failure";
}

std::string COMCRYPT::decodeBody(CHUNK_DECODER* decoder, size_t n, const unsigned char* bytes,
                                 uint64_t plainLimit, GrowingBlock* plain, bool* pastLimit) {
  *pastLimit = false;
  const CHUNK_DECODER::Outcome outcome = decoder->decode(cipher, bytes, n, plainLimit, plain);
  // Bytes the buffer could not keep leave it short, whatever else happened.
  if (plain->refused() && outcome != CHUNK_DECODER::kDecryptFailed &&
      outcome != CHUNK_DECODER::kStreamFailed) {
    return "error uncompressing, code=" + std::to_string(KIPPER::kNoMemory);
  }
  switch (outcome) {
    case CHUNK_DECODER::kDone:
      return "";
    case CHUNK_DECODER::kDecryptFailed:
      return "aes decrypt failure";
    case CHUNK_DECODER::kStreamFailed:
      return "error uncompressing, code=" + std::to_string(decoder->streamStatus());
    case CHUNK_DECODER::kTooLong:
      *pastLimit = true;
      return "";
    case CHUNK_DECODER::kSinkFailed:
      break;
  }
  return "error uncompressing, code=" + std::to_string(KIPPER::kNoMemory);
}

std::string COMCRYPT::packChunk(int n, const unsigned char* bytes, int* outLength,
                                unsigned char** out) {
  CHUNK_ENCODER encoder;
  return encodeBody(&encoder, n, bytes, outLength, out);
}

std::string COMCRYPT::decodeBlob(CHUNK_DECODER* decoder, size_t n, const unsigned char* bytes,
                                 uint64_t plainLimit, GrowingBlock* plain, bool* pastLimit) {
  // Text compresses four- to tenfold: room for that spares most regrowth,
  // though never more than the limit lets the blob give.
  const uint64_t room = std::min<uint64_t>(4 * static_cast<uint64_t>(n) + 100, plainLimit + 1);
  if (!plain->reserve(static_cast<size_t>(room), n + 100)) return "error uncompressing, code=7";
  return decodeBody(decoder, n, bytes, plainLimit, plain, pastLimit);
}

std::string COMCRYPT::unpackChunk(int n, const unsigned char* bytes, int* outLength,
                                  unsigned char** out) {
  *out = nullptr;
  if (n < 0) return "aes decrypt failure";
  CHUNK_DECODER decoder;
  GrowingBlock plain;
  bool pastLimit = false;
  // No body of the layout decodes to more than a chunk can say it holds.
  std::string error = decodeBlob(&decoder, static_cast<size_t>(n), bytes,
                                 CHUNK_HEADER::kLargestSize, &plain, &pastLimit);
  if (pastLimit) error = "error uncompressing, code=" + std::to_string(KIPPER::kUncompressFailed);
  if (!error.empty()) return error;
  // The decoder stops at the largest chunk, so the length fits an int.
  *outLength = static_cast<int>(plain.used());
  if (!plain.release(out)) return "error uncompressing, code=7";
  return "";
}
