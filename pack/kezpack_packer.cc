/*
 * Holds the chunk size, kept within its range, and the process-wide progress hook, which
 * progress() calls and whose exceptions it turns into error text.
 */
#include "kezpack_packer.h"

namespace KEZPACK {

Packer::ProgressCallback Packer::s_progress = Packer::progressNoop;

Packer::Packer() : chunk_size_(kDefaultChunkSize) {}

Packer::Packer(uint64_t chunkSize) : chunk_size_(kDefaultChunkSize) { setChunksize(chunkSize); }

bool Packer::setChunksize(uint64_t chunkSize) {
  if (chunkSize >= 1 && chunkSize <= kLargestChunkSize) chunk_size_ = chunkSize;
  // Out of range, the old size stays and the comparison gives false.
  return chunk_size_ == chunkSize;
}

void Packer::setProgressCallback(ProgressCallback callback) {
  s_progress = callback != nullptr ? callback : progressNoop;
}

std::string Packer::progress(int chunkIndex, int chunkCount, long long bytesWritten) {
  try {
    s_progress(chunkIndex, chunkCount, bytesWritten);
  } catch (...) {
    return "problem in progress callback";
  }
  return "";
}

void Packer::progressNoop(int, int, long long) {}

}  // namespace KEZPACK
