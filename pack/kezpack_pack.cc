// Packer::pack: plain file to packed file.
#include <climits>
#include <cstdio>

#include "chunk_header.h"
#include "file_reader.h"
#include "kezpack_chunker.h"
#include "kezpack_finish.h"
#include "kezpack_packer.h"
#include "kezpack_threads.h"
#include "kezpack_util.h"
#include "output_mode.h"
#include "rosetta.h"
#include "staged_file.h"
#include "xtime.h"

namespace KEZPACK {

namespace {

std::string writeChunks(Chunker* chunker, uint64_t plainSize, uint64_t chunkSize,
                        const SECRET_TEXT& password, FILE* output) {
  uint64_t chunks = plainSize == 0 ? 1 : plainSize / chunkSize + (plainSize % chunkSize != 0);
  // Chunk counts and parts are signed 32-bit in the headers.
  if (chunks > static_cast<uint64_t>(INT_MAX)) return "plain file too large for chunk size";
  const int n = static_cast<int>(chunks);
  const bool chunked = n > 1;
  std::string error;
  int first = 0;
  if (chunked) {
    // Chunks enough to share: they are worked on threads, unless no thread
    // can be had; a run that runs short of memory on them goes on here from
    // the first chunk not written. The tail is written here either way.
    ThreadedEnd end = ThreadedEnd::kNotRun;
    int resumeAt = 0;
    const Status threaded =
        packOnThreads(chunker, password, output, plainSize, chunkSize, n, &end, &resumeAt);
    if (!threaded.ok()) return threaded.text();
    if (end == ThreadedEnd::kFinished) first = n;
    if (end == ThreadedEnd::kHandedBack) first = resumeAt;
  }

  for (int k = first; k < n; ++k) {
    uint64_t raw = 0;
    if (!(error = chunker->nextChunk(plainSize, chunkSize, &raw)).empty()) return error;
    if (!(error = chunker->compress(raw)).empty()) return error;
    if (!(error = chunker->encrypt()).empty()) return error;
    const ROSETTA header =
        CHUNK_HEADER::chunkTree(k, static_cast<int>(raw), static_cast<int>(chunker->getOpn()), n,
                                static_cast<long long>(plainSize));
    if (chunked && !(error = chunker->writemeta(header)).empty()) return error;
    if (!(error = chunker->write()).empty()) return error;
    if (k + 1 < n) {
      error = Packer::progress(k, n, static_cast<long long>(chunker->getOn()));
      if (!error.empty()) return error;
    }
  }
  // The size was all there was to go by: a file that goes on past it (one
  // that grew meanwhile, or a pseudo-file whose size reads as 0) would lose
  // its tail without a word.
  if (!(error = chunker->expectEnd("plain file is longer than its size")).empty()) return error;
  if (chunked && !(error = chunker->writemeta(CHUNK_HEADER::terminalTree(XTIME()))).empty()) {
    return error;
  }
  return Packer::progress(n - 1, chunked ? n : 0, static_cast<long long>(chunker->getOn()));
}

}  // namespace

std::string Packer::pack(const std::string& plainPath, const std::string& packedPath,
                         const SECRET_TEXT& password,
                         long long* inputSize, std::string* inputMd5, long long* outputSize,
                         std::string* outputMd5) {
  const long long plainSize = Util::filesize(plainPath);
  if (plainSize < 0) return "suspect plain file does not exist";
  // A pipe, a device or a directory has no size to cut into chunks, and
  // opening a pipe would wait for a writer.
  if (!Util::isRegularFile(plainPath)) return "plain file is not a regular file";
  if (Util::fileExists(packedPath)) return "packed file already exists";
  if (password.size() != 64) return "password is wrong length";

  // Opened as a regular file only, also if the name has meanwhile come to
  // be a pipe, which is then not waited for.
  InputFile plain = inputFile(openRegularFile(plainPath));
  if (plain == nullptr) return "failed to open plain file";
  // Never readable by more users than the plain file.
  StagedFile packed(packedPath, sourceBitsOf(fileno(plain.get())));
  if (!packed.open()) return "failed to open packed file";

  Chunker chunker(plain.get(), packed.stream(), password);
  std::string result = writeChunks(&chunker, static_cast<uint64_t>(plainSize), chunk_size_,
                                   password, packed.stream());

  result = finishRun(result, {"packed", "plain", "internal error [kezpack:200]"},
                     plain.release(), chunker.getIn(), plainSize, &packed);
  if (!result.empty()) return result;

  *inputSize = plainSize;
  *inputMd5 = chunker.getImd5();
  *outputSize = static_cast<long long>(chunker.getOn());
  *outputMd5 = chunker.getOmd5();
  return result;
}

}  // namespace KEZPACK
