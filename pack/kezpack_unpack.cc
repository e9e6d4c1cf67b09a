// Packer::unpack: packed file to plain file.
#include <climits>
#include <cstdio>

#include "chunk_header.h"
#include "kezpack_chunker.h"
#include "kezpack_finish.h"
#include "kezpack_packer.h"
#include "kezpack_util.h"
#include "rosetta.h"
#include "staged_file.h"

namespace KEZPACK {

namespace {

// Every body is an XAES blob, which is never shorter than this.
constexpr uint64_t kSmallestBody = 16;

// Checks header 0's file-wide members; n receives the chunk count.
std::string readFirstHeader(const CHUNK_HEADER& header, int* n) {
  if (!header.has_chunk_count) return "no chunk_count";
  *n = header.chunk_count;
  if (!header.has_total_size_raw) return "no total_size_raw";
  if (*n < 1) return "bad chunk_count";
  if (header.total_size_raw < 0) return "bad total_size_raw";
  return "";
}

// Checks chunk header i of n, with left bytes of the file after it.
std::string readChunkHeader(const CHUNK_HEADER& header, int i, int n, uint64_t left) {
  if (!header.has_chunk_part) return "no chunk_part";
  if (!header.has_chunk_size_raw) return "no chunk_size_raw";
  if (!header.has_chunk_size_pack) return "no chunk_size_pack";
  if (header.chunk_size_raw < 0) return "bad chunk_size_raw";
  if (header.chunk_size_pack < 0) return "bad chunk_size_pack";
  if (header.chunk_part >= n || header.chunk_part < 0) return "bad chunk_part";
  if (header.chunk_part != i) return "unexpected chunk_part";
  // A body longer than the rest of the file fails its read; that is known
  // before any of it is worked.
  if (static_cast<uint64_t>(header.chunk_size_pack) > left) return "failed to read from file";
  return "";
}

std::string readChunks(Chunker* chunker, uint64_t packedSize) {
  int n = -1;
  bool chunked = false;
  std::string error;
  for (int i = 0;; ++i) {
    Chunker snapshot(*chunker);
    ROSETTA tree;
    std::string comment;
    if (!(error = chunker->probe(&tree, &comment)).empty()) {
      return "error in probe_chunk - " + error;
    }
    if (i > 0) {
      if (!chunked) return "internal error [kezpack:305]";
      if (tree.isEmpty()) return "missing metadata";
    }

    uint64_t bodyLength = 0;
    uint64_t expected = Chunker::kUnknownSize;
    if (i == 0 && tree.isEmpty()) {
      // No header: the whole file is one blob. The probe has put the stream
      // back; the snapshot takes back its counting of the bytes it read.
      *chunker = snapshot;
      if (packedSize > static_cast<uint64_t>(CHUNK_HEADER::kLargestSize)) {
        return "failed to decrypt data - ";
      }
      bodyLength = packedSize;
    } else {
      chunked = true;
      const CHUNK_HEADER header = CHUNK_HEADER::read(tree);
      const uint64_t consumed = static_cast<uint64_t>(chunker->getIn());
      const uint64_t left = consumed < packedSize ? packedSize - consumed : 0;
      if (i == 0 && !(error = readFirstHeader(header, &n)).empty()) return error;
      if (i == n) {
        if (!header.has_time_packed) return "no time_packed";
        return "";
      }
      if (!(error = readChunkHeader(header, i, n, left)).empty()) return error;
      // More chunks than the rest of the file could hold is a lie about the
      // file, and would only drive the loop and the progress arithmetic on.
      // (A file merely cut short fails above, at its body.)
      if (i == 0 && static_cast<uint64_t>(n) > left / kSmallestBody) return "bad chunk_count";
      bodyLength = static_cast<uint64_t>(header.chunk_size_pack);
      expected = static_cast<uint64_t>(header.chunk_size_raw);
    }

    if (!(error = chunker->unpackBody(bodyLength, expected)).empty()) return error;
    error = Packer::progress(i, chunked ? n : 0, static_cast<long long>(chunker->getOn()));
    if (!error.empty()) return error;
    if (!chunked) return "";
  }
}

}  // namespace

std::string Packer::unpack(std::string packedPath, std::string plainPath, std::string password,
                           long long* inputSize, std::string* inputMd5, long long* outputSize,
                           std::string* outputMd5) {
  const long long packedSize = Util::filesize(packedPath);
  if (packedSize < 0) return "suspect packed file does not exist";
  if (Util::fileExists(plainPath)) return "plain file already exists";
  if (password.size() != 64) return "password is wrong length";

  FILE* packed = fopen(packedPath.c_str(), "rb");
  if (packed == nullptr) return "failed to open packed file";
  StagedFile plain(plainPath);
  if (!plain.open()) {
    fclose(packed);
    return "failed to open plain file";
  }

  Chunker chunker(packed, plain.stream(), password);
  std::string result = readChunks(&chunker, static_cast<uint64_t>(packedSize));

  // Input not read to its end: bytes after the terminal header.
  result = finishRun(result, {"plain", "packed", "internal error [kezpack:478]"}, packed,
                     chunker.getIn(), packedSize, &plain);
  if (!result.empty()) return result;

  *inputSize = packedSize;
  *inputMd5 = chunker.getImd5();
  *outputSize = static_cast<long long>(chunker.getOn());
  *outputMd5 = chunker.getOmd5();
  return result;
}

}  // namespace KEZPACK
