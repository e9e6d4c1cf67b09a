// COMCRYPT::unpack: a container in memory to its plain bytes.
#include <cstdint>
#include <cstdio>

#include "comcrypt.h"
#include "container_reader.h"
#include "growing_block.h"

namespace {

// No limit of the caller's: only each chunk's own size bounds it.
constexpr uint64_t kNoLimit = UINT64_MAX;

}  // namespace

std::string COMCRYPT::unpack(long long n, const unsigned char* data, std::string* inputMd5,
                             long long* outLength, unsigned char** out, std::string* outputMd5) {
  const std::string refusal = refuse(n, data, inputMd5, outLength, out, outputMd5);
  if (!refusal.empty()) return refusal;
  *outLength = -1;
  *out = nullptr;
  GrowingBlock plain;
  bool chunked = false;
  bool sizeWarned = false;
  const std::string error =
      unpackInto(n, data, inputMd5, &plain, outputMd5, kNoLimit, &chunked, &sizeWarned);
  if (!error.empty() && !sizeWarned) return error;
  *outLength = static_cast<long long>(plain.used());
  if (!plain.release(out)) return chunked ? "realloc failure during trim" : "error uncompressing, code=7";
  return error;
}

std::string COMCRYPT::unpack(long long n, const unsigned char* data, std::string* inputMd5,
                             GrowingBlock* plain, std::string* outputMd5,
                             uint64_t plainLimit) {
  long long length = 0;
  unsigned char* unused = nullptr;
  const std::string refusal = refuse(n, data, inputMd5, &length, &unused, outputMd5);
  if (!refusal.empty()) return refusal;
  if (plain == nullptr) return "Invalid/NULL pointer arguments";
  bool chunked = false;
  bool sizeWarned = false;
  return unpackInto(n, data, inputMd5, plain, outputMd5, plainLimit, &chunked, &sizeWarned);
}

std::string COMCRYPT::unpackInto(long long n, const unsigned char* data, std::string* inputMd5,
                                 GrowingBlock* plain, std::string* outputMd5,
                                 uint64_t plainLimit, bool* chunked, bool* sizeWarned) {
  *outputMd5 = "";
  // The data stay where they are until the reader is done: its digest
  // reads them in place.
  CONTAINER_READER reader(cipher, plain, true);
  CONTAINER_READER::Bounds bounds;
  bounds.plain_limit = plainLimit;
  reader.start(static_cast<uint64_t>(n), bounds);
  reader.feed(data, static_cast<size_t>(n));
  // Said once the form is known, before anything of it is delivered.
  if (!reader.note().empty()) fputs(reader.note().c_str(), stdout);
  return reader.finish(inputMd5, outputMd5, chunked, sizeWarned);
}
