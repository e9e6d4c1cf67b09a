// Packer::unpack: packed file to plain file.
#include <climits>
#include <cstdio>

#include "kezpack_chunker.h"
#include "kezpack_finish.h"
#include "kezpack_inflate.h"
#include "kezpack_packer.h"
#include "kezpack_util.h"
#include "rosetta.h"
#include "staged_file.h"
#include "xtime.h"

namespace KEZPACK {

namespace {

// Every body is an XAES blob, which is never shorter than this.
constexpr uint64_t kSmallestBody = 16;

// Checks header 0's file-wide members; n receives the chunk count.
std::string readFirstHeader(const ROSETTA& header, int* n) {
  if (!header.isInt("chunk_count")) return "no chunk_count";
  *n = header.getInt("chunk_count");
  if (!header.isLint("total_size_raw")) return "no total_size_raw";
  if (*n < 1) return "bad chunk_count";
  if (header.getLint("total_size_raw") < 0) return "bad total_size_raw";
  return "";
}

// Checks chunk header i of n; raw and pack receive the two sizes.
std::string readChunkHeader(const ROSETTA& header, int i, int n, uint64_t left, int* raw,
                            int* pack) {
  if (!header.isInt("chunk_part")) return "no chunk_part";
  if (!header.isInt("chunk_size_raw")) return "no chunk_size_raw";
  if (!header.isInt("chunk_size_pack")) return "no chunk_size_pack";
  const int part = header.getInt("chunk_part");
  *raw = header.getInt("chunk_size_raw");
  *pack = header.getInt("chunk_size_pack");
  if (*raw < 0) return "bad chunk_size_raw";
  if (*pack < 0) return "bad chunk_size_pack";
  if (part >= n || part < 0) return "bad chunk_part";
  if (part != i) return "unexpected chunk_part";
  // The sizes are about to size allocations: a body longer than the rest of
  // the file cannot be read, and no body can decode to more than zlib's
  // largest expansion of it.
  if (static_cast<uint64_t>(*pack) > left) return "failed to read from file";
  if (static_cast<uint64_t>(*raw) > kLargestExpansion * static_cast<uint64_t>(*pack)) {
    return "bad chunk_size_raw";
  }
  return "";
}

std::string readChunks(Chunker* chunker, uint64_t packedSize) {
  int n = -1;
  bool chunked = false;
  std::string error;
  for (int i = 0;; ++i) {
    Chunker snapshot(*chunker);
    ROSETTA header;
    std::string comment;
    if (!(error = chunker->probe(&header, &comment)).empty()) {
      return "error in probe_chunk - " + error;
    }
    if (i > 0) {
      if (!chunked) return "internal error [kezpack:305]";
      if (header.isEmpty()) return "missing metadata";
    }

    uint64_t bodyLength = 0;
    uint64_t expected = Chunker::kUnknownSize;
    int raw = 0;
    if (i == 0 && header.isEmpty()) {
      // No header: the whole file is one blob. The probe has put the stream
      // back; the snapshot takes back its counting of the bytes it read.
      *chunker = snapshot;
      if (packedSize > kLargestChunk) return "failed to decrypt data - ";
      bodyLength = packedSize;
    } else {
      chunked = true;
      const uint64_t consumed = static_cast<uint64_t>(chunker->getIn());
      const uint64_t left = consumed < packedSize ? packedSize - consumed : 0;
      if (i == 0 && !(error = readFirstHeader(header, &n)).empty()) return error;
      if (i == n) {
        if (!header.isTime("time_packed")) return "no time_packed";
        return "";
      }
      int pack = 0;
      if (!(error = readChunkHeader(header, i, n, left, &raw, &pack)).empty()) return error;
      // More chunks than the rest of the file could hold is a lie about the
      // file, and would only drive the loop and the progress arithmetic on.
      // (A file merely cut short fails above, at its body.)
      if (i == 0 && static_cast<uint64_t>(n) > left / kSmallestBody) return "bad chunk_count";
      bodyLength = static_cast<uint64_t>(pack);
      expected = static_cast<uint64_t>(raw);
    }

    if (!(error = chunker->read(bodyLength)).empty()) return error;
    if (!(error = chunker->decrypt()).empty()) return error;
    if (!(error = chunker->uncompress(expected)).empty()) return error;
    if (chunked && chunker->getOpn() != static_cast<uint64_t>(raw)) {
      return "raw chunk size mismatch";
    }
    if (!(error = chunker->write()).empty()) return error;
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
