// KEZPACK::Packer: packs a plain file into a packed dataset file and
// unpacks one again.
//
// A packed file is the plain data cut into chunks, each compressed with zlib
// and encrypted as an XAES blob under one 64-hex-digit key. Data that fit
// one chunk are a single blob with nothing around it (the unchunked form);
// longer data get a text header before every chunk and a terminal header at
// the end (the chunked form). A reader tells the two apart only by whether
// the file begins with a header.
//
// Both operations stream one chunk at a time and work each chunk's body in
// pieces, so unpacking holds a few pieces whatever the file's size or its
// headers claim, and packing a chunk's compressed bytes besides; both return
// "" on success or the error text for the user. The output is written under a temporary name beside the
// final one and takes the final name only when the run has succeeded; an
// existing output is never replaced. The Packer holds only its chunk size;
// the progress callback is one process-wide value.
#pragma once

#include <cstdint>
#include <string>

#include "secret_text.h"

namespace KEZPACK {

class Packer {
 public:
  // (chunk index, chunk count, bytes of the output written so far)
  typedef void (*ProgressCallback)(int chunkIndex, int chunkCount, long long bytesWritten);

  static constexpr uint64_t kDefaultChunkSize = 10485760;
  static constexpr uint64_t kLargestChunkSize = 1073741824;

  Packer();
  // A size outside 1 .. kLargestChunkSize leaves the default.
  explicit Packer(uint64_t chunkSize);

  // True when the chunk size now equals the argument.
  bool setChunksize(uint64_t chunkSize);
  uint64_t getChunksize() const { return chunk_size_; }

  // Null restores progressNoop.
  static void setProgressCallback(ProgressCallback callback);
  // Calls the callback; "problem in progress callback" if it throws.
  static std::string progress(int chunkIndex, int chunkCount, long long bytesWritten);
  static void progressNoop(int chunkIndex, int chunkCount, long long bytesWritten);

  // On success the outs receive the input's size and MD5 and the output's
  // size and MD5 (32 lower-case hex digits); on failure they are untouched.
  std::string pack(const std::string& plainPath, const std::string& packedPath,
                   const SECRET_TEXT& password,
                   long long* inputSize, std::string* inputMd5, long long* outputSize,
                   std::string* outputMd5);
  std::string unpack(const std::string& packedPath, const std::string& plainPath,
                     const SECRET_TEXT& password,
                     long long* inputSize, std::string* inputMd5, long long* outputSize,
                     std::string* outputMd5);

  static ProgressCallback s_progress;

 private:
  uint64_t chunk_size_;
};

}  // namespace KEZPACK
