// Packer::unpack: packed file to plain file.
#include <cstdio>

#include "file_reader.h"
#include "kezpack_chunker.h"
#include "kezpack_finish.h"
#include "kezpack_packer.h"
#include "kezpack_reader.h"
#include "kezpack_threads.h"
#include "kezpack_util.h"
#include "output_mode.h"
#include "staged_file.h"

namespace KEZPACK {

namespace {

std::string readChunks(Chunker* chunker, uint64_t packedSize, const SECRET_TEXT& password,
                       FILE* output) {
  ChunkReader reader(chunker, packedSize);
  bool threadsTried = false;
  for (;;) {
    const ChunkReader::Mark before = reader.mark();
    const ChunkStep step = reader.next();
    if (step.kind == ChunkStep::kFailed) return step.failure.text();
    if (step.kind == ChunkStep::kEnd) return "";
    if (!threadsTried && step.index == 0 && reader.chunked()) {
      // Work enough to share: the bodies are worked on threads, unless no
      // thread can be had; a run that runs short of memory on them goes on
      // here from the first chunk not written, which the reader gives next.
      threadsTried = true;
      ThreadedEnd end = ThreadedEnd::kNotRun;
      const Status threaded =
          unpackOnThreads(&reader, before, step, chunker, password, output, &end);
      if (end == ThreadedEnd::kFinished || !threaded.ok()) return threaded.text();
      if (end == ThreadedEnd::kHandedBack) continue;
    }
    const Status body = chunker->unpackBody(step.bodyLength, step.expectedSize);
    if (!body.ok()) return body.text();
    const std::string error = Packer::progress(step.index, reader.progressCount(),
                                               static_cast<long long>(chunker->getOn()));
    if (!error.empty()) return error;
  }
}

}  // namespace

std::string Packer::unpack(const std::string& packedPath, const std::string& plainPath,
                           const SECRET_TEXT& password,
                           long long* inputSize, std::string* inputMd5, long long* outputSize,
                           std::string* outputMd5) {
  const long long packedSize = Util::filesize(packedPath);
  if (packedSize < 0) return "suspect packed file does not exist";
  // A pipe would keep the run waiting for a writer (or for ever), and a
  // directory or a device has no chunks to read.
  if (!Util::isRegularFile(packedPath)) return "packed file is not a regular file";
  if (Util::fileExists(plainPath)) return "plain file already exists";
  if (password.size() != 64) return "password is wrong length";

  // Opened as a regular file only, also if the name has meanwhile come to
  // be a pipe, which is then not waited for.
  InputFile packed = inputFile(openRegularFile(packedPath));
  if (packed == nullptr) return "failed to open packed file";
  // Never readable by more users than the packed file.
  StagedFile plain(plainPath, sourceBitsOf(fileno(packed.get())));
  if (!plain.open()) return "failed to open plain file";

  Chunker chunker(packed.get(), plain.stream(), password);
  std::string result =
      readChunks(&chunker, static_cast<uint64_t>(packedSize), password, plain.stream());

  // Input not read to its end: bytes after the terminal header.
  result = finishRun(result, {"plain", "packed", "internal error [kezpack:478]"},
                     packed.release(), chunker.getIn(), packedSize, &plain);
  if (!result.empty()) return result;

  *inputSize = packedSize;
  *inputMd5 = chunker.getImd5();
  *outputSize = static_cast<long long>(chunker.getOn());
  *outputMd5 = chunker.getOmd5();
  return result;
}

}  // namespace KEZPACK
