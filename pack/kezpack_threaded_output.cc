/*
 * Writes each piece to the caller's stream, then counts it and hands it to the digest thread, lent
 * or copied; after finish, handTo gives the chunker the count and digest.
 */
#include "kezpack_threaded_output.h"

#include <utility>

#include "kezpack_chunker.h"

namespace KEZPACK {

bool ThreadedOutput::write(const unsigned char* bytes, size_t n) {
  return n == 0 || fwrite(bytes, n, 1, stream_) == 1;
}

bool ThreadedOutput::lend(const unsigned char* bytes, size_t n, std::function<void()> returned) {
  if (!write(bytes, n)) {
    // The digest never gets bytes whose write failed, so they are returned here at once.
    returned();
    return false;
  }
  count_ += n;
  digest_.lend(bytes, n, std::move(returned));
  return true;
}

bool ThreadedOutput::copy(const unsigned char* bytes, size_t n) {
  if (!write(bytes, n)) return false;
  count_ += n;
  digest_.copy(bytes, n);
  return true;
}

void ThreadedOutput::handTo(Chunker* chunker) const { chunker->adoptOutput(count_, digest_state_); }

}  // namespace KEZPACK
