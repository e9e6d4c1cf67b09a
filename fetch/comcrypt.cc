// COMCRYPT: construction, chunk size, the debug dump and the body of one
// chunk, made and opened by the chunk layout's shared code (core).
#include "comcrypt.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chunk_layout.h"
#include "container_reader.h"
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

// zlib's bound on the stream of `plain` bytes, or UINT64_MAX where it would
// not fit (compressBound itself wraps).
uint64_t streamBound(uint64_t plain) {
  return plain > (UINT64_MAX >> 2) ? UINT64_MAX : compressBound(static_cast<uLong>(plain));
}

}  // namespace

uint64_t COMCRYPT::longestBody(uint64_t plain) {
  // Deflate cannot shrink data that do not repeat: it stores them, and
  // compressBound is zlib's own bound on that growth (a few bytes per stored
  // block and the stream's frame). The XAES blob is XAES::kBlockSize beyond
  // its input, with no padding.
  return addOrMost(streamBound(plain), XAES::kBlockSize);
}

uint64_t COMCRYPT::longestPacked(uint64_t plain) {
  // The more chunks, the longer the container: each adds a header, a
  // vector and a stream's frame. So the longest is made in the smallest
  // chunks the payload writer accepts, every header counted at the longest
  // a reader takes (ten times what a writer's own need, which leaves room
  // for a writer's extra members), then the terminal header. Data of one
  // chunk or none are a blob alone, shorter than that. zlib's bounds add
  // up: the bound of n streams is at most that of their bytes as one, plus
  // the frame of an empty stream for each further one.
  const uint64_t smallest = static_cast<uint64_t>(kSmallestChunk);
  const uint64_t chunks = plain == 0 ? 1 : plain / smallest + (plain % smallest > 0 ? 1 : 0);
  const uint64_t perChunk = (kLongestHeader + 1) + XAES::kBlockSize + compressBound(0);
  const uint64_t longest = addOrMost(timesOrMost(chunks, perChunk), streamBound(plain));
  return addOrMost(longest, kLongestHeader + 1);
}

bool COMCRYPT::setChunkSize(int size) {
  if (size < kSmallestChunk || size > kLargestChunk) return false;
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
  return CONTAINER_READER::bodyText(decoder->decode(cipher, bytes, n, plainLimit, plain), *decoder,
                                    *plain, pastLimit);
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
