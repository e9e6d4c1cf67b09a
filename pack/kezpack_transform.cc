// The four transformations of the chunker: each turns the current buffer
// into a new block and makes that the current buffer.
#include <climits>
#include <cstdlib>

#include "kezpack_chunker.h"
#include "kezpack_inflate.h"
#include "kipper.h"
#include "xaes.h"

namespace KEZPACK {

std::string Chunker::compress() {
  const uint64_t n = current_->length();
  if (n > static_cast<uint64_t>(INT_MAX)) {
    return "failed to initialize compression - " + kdiagnose(KIPPER::kBadLength);
  }
  // The one-call form rather than a holder: a holder refuses to hold zero
  // bytes, yet an empty plain file must pack to the stream of no bytes. It
  // also spares a copy of the chunk.
  unsigned char* out = nullptr;
  int outLength = 0;
  int status = KIPPER::compress(&out, &outLength, current_->bytes(), static_cast<int>(n));
  if (status != KIPPER::kSuccess) return "failed to get compressed data - " + kdiagnose(status);
  if (outLength < 0) {
    free(out);
    return "suspect compress problem";
  }
  return takeResult(out, static_cast<uint64_t>(outLength));
}

std::string Chunker::uncompress(uint64_t expectedSize) {
  const uint64_t n = current_->length();
  // As the zlib wrapper's holder would: no bytes (status 2), or more than
  // its signed 32-bit length can say (status 3).
  if (n == 0) return "failed to initialize compression - " + kdiagnose(KIPPER::kNullSource);
  if (n > static_cast<uint64_t>(INT_MAX)) {
    return "failed to initialize compression - " + kdiagnose(KIPPER::kBadLength);
  }
  unsigned char* out = nullptr;
  uint64_t outLength = 0;
  int status = inflateChunk(current_->bytes(), n, expectedSize, &out, &outLength);
  if (status != KIPPER::kSuccess) return "failed to get uncompressed data - " + kdiagnose(status);
  return takeResult(out, outLength);
}

std::string Chunker::encrypt() {
  XAES cipher(password_);
  if (!cipher.isValid()) return "failed to initialize crypto - " + cipher.getLastError();
  const uint64_t n = current_->length();
  unsigned char* out = nullptr;
  int outLength = 0;
  if (n > static_cast<uint64_t>(INT_MAX - 16) ||
      !cipher.encrypt(&out, &outLength, current_->bytes(), static_cast<int>(n))) {
    return "failed to encrypt data - " + cipher.getLastError();
  }
  if (outLength < 0) {
    free(out);
    return "suspect encrypt problem";
  }
  return takeResult(out, static_cast<uint64_t>(outLength));
}

std::string Chunker::decrypt() {
  XAES cipher(password_);
  if (!cipher.isValid()) return "failed to initialize crypto - " + cipher.getLastError();
  const uint64_t n = current_->length();
  unsigned char* out = nullptr;
  int outLength = 0;
  if (n > static_cast<uint64_t>(INT_MAX) ||
      !cipher.decrypt(&out, &outLength, current_->bytes(), static_cast<int>(n))) {
    return "failed to decrypt data - " + cipher.getLastError();
  }
  if (outLength < 0) {
    free(out);
    return "suspect decrypt problem";
  }
  return takeResult(out, static_cast<uint64_t>(outLength));
}

}  // namespace KEZPACK
