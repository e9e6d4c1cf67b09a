/*
 * Decodes one zlib chunk body into a malloc'd block in a single pass. With a known size the block
 * is allocated once, one byte larger than that size; otherwise it starts from a guess and doubles
 * up to kLargestChunk. The whole input is handed to zlib at once, and output room is added only
 * when the block is full. zlib's outcomes are mapped onto the wrapper's status codes.
 */
#include "kezpack_inflate.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "kipper.h"

namespace KEZPACK {

namespace {

constexpr int kSuccess = KIPPER::kSuccess;
constexpr int kCorrupt = KIPPER::kUncompressFailed;
constexpr int kNoMemory = KIPPER::kNoMemory;

// Text compresses four- to tenfold; starting near that spares most regrowth.
uint64_t firstCapacity(uint64_t n) {
  // E.g. n = 1,000 gives 4,000, which is raised to the 16,384 floor. Past a quarter of
  // kLargestChunk the guess is the cap itself, so n * 4 never exceeds it.
  uint64_t guess = n > kLargestChunk / 4 ? kLargestChunk : n * 4;
  return guess < 16384 ? 16384 : guess;
}

}  // namespace

int inflateChunk(const unsigned char* in, uint64_t n, uint64_t expected, unsigned char** out,
                 uint64_t* outLength) {
  const bool sized = expected != UINT64_MAX;
  // n above UINT_MAX would not fit avail_in, which is set from it only once.
  if (in == nullptr || n > UINT_MAX || (sized && expected > kLargestChunk)) return kCorrupt;

  uint64_t capacity = sized ? expected + 1 : firstCapacity(n);
  unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity)));
  if (block == nullptr) return kNoMemory;

  z_stream stream;
  memset(&stream, 0, sizeof stream);
  int rc = inflateInit(&stream);
  if (rc != Z_OK) {
    free(block);
    return rc == Z_MEM_ERROR ? kNoMemory : kCorrupt;
  }
  stream.next_in = const_cast<unsigned char*>(in);
  stream.avail_in = static_cast<uInt>(n);

  int status = kCorrupt;
  uint64_t produced = 0;
  for (;;) {
    stream.next_out = block + produced;
    stream.avail_out = static_cast<uInt>(capacity - produced);
    rc = inflate(&stream, Z_NO_FLUSH);
    produced = capacity - stream.avail_out;
    if (rc == Z_STREAM_END) {
      status = kSuccess;
      break;
    }
    if (rc == Z_MEM_ERROR) {
      status = kNoMemory;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // corrupt data, dictionary
    if (stream.avail_out > 0) {
      // Room left but no progress, or no input left: the stream stops short.
      if (rc == Z_BUF_ERROR || stream.avail_in == 0) break;
      continue;
    }
    // The block is full.
    if (sized) {
      // The extra byte means a full block holds expected + 1 bytes. Success is returned with that
      // longer length, so the caller sees the mismatch.
      status = kSuccess;  // more than the header said: the caller sees it
      break;
    }
    if (capacity == kLargestChunk) break;
    uint64_t larger = capacity > kLargestChunk / 2 ? kLargestChunk : capacity * 2;
    unsigned char* grown = static_cast<unsigned char*>(realloc(block, static_cast<size_t>(larger)));
    if (grown == nullptr) {
      status = kNoMemory;
      break;
    }
    block = grown;
    capacity = larger;
  }
  inflateEnd(&stream);

  if (status != kSuccess) {
    free(block);
    return status;
  }
  if (produced == 0) {
    free(block);
    block = nullptr;
  }
  *out = block;
  *outLength = produced;
  return kSuccess;
}

}  // namespace KEZPACK
