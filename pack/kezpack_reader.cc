#include "kezpack_reader.h"

#include <utility>

#include "chunk_header.h"
#include "rosetta.h"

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

ChunkStep failed(Status failure) {
  ChunkStep step;
  step.failure = std::move(failure);
  return step;
}

// A header, or a count of chunks, that the file cannot have.
ChunkStep damaged(std::string text) { return failed(Status::damaged(std::move(text))); }

}  // namespace

ChunkReader::ChunkReader(Chunker* chunker, uint64_t packedSize)
    : chunker_(chunker), packed_size_(packedSize) {}

ChunkReader::Mark ChunkReader::mark() const {
  Mark mark;
  mark.index = i_;
  mark.input = chunker_->inputMark();
  mark.n = n_;
  mark.chunked = chunked_;
  mark.done = done_;
  return mark;
}

bool ChunkReader::rewind(const Mark& mark) {
  if (!chunker_->rewindInput(mark.input)) return false;
  i_ = mark.index;
  n_ = mark.n;
  chunked_ = mark.chunked;
  done_ = mark.done;
  return true;
}

ChunkStep ChunkReader::next() {
  ChunkStep step;
  if (done_) {
    step.kind = ChunkStep::kEnd;
    return step;
  }
  const int i = i_++;
  step.index = i;
  Chunker snapshot(*chunker_);
  ROSETTA tree;
  std::string comment;
  std::string error = chunker_->probe(&tree, &comment);
  // The probe fails only where the file cannot be read or moved in.
  if (!error.empty()) return failed(Status::ioError("error in probe_chunk - " + error, 0));
  if (i > 0) {
    if (!chunked_) return failed(Status::other("internal error [kezpack:305]"));
    if (tree.isEmpty()) return damaged("missing metadata");
  }

  step.kind = ChunkStep::kBody;
  step.expectedSize = Chunker::kUnknownSize;
  if (i == 0 && tree.isEmpty()) {
    // No header: the whole file is one blob. The probe has put the stream
    // back; the snapshot takes back its counting of the bytes it read.
    *chunker_ = snapshot;
    done_ = true;
    if (packed_size_ > static_cast<uint64_t>(CHUNK_HEADER::kLargestSize)) {
      return damaged("failed to decrypt data - ");
    }
    step.bodyLength = packed_size_;
    return step;
  }

  chunked_ = true;
  const CHUNK_HEADER header = CHUNK_HEADER::read(tree);
  const uint64_t consumed = static_cast<uint64_t>(chunker_->getIn());
  const uint64_t left = consumed < packed_size_ ? packed_size_ - consumed : 0;
  if (i == 0) {
    if (!(error = readFirstHeader(header, &n_)).empty()) return damaged(error);
    plain_size_ = static_cast<uint64_t>(header.total_size_raw);
  }
  if (i == n_) {
    if (!header.has_time_packed) return damaged("no time_packed");
    done_ = true;
    step.kind = ChunkStep::kEnd;
    return step;
  }
  if (!(error = readChunkHeader(header, i, n_, left)).empty()) return damaged(error);
  // More chunks than the rest of the file could hold is a lie about the
  // file, and would only drive the loop and the progress arithmetic on.
  // (A file merely cut short fails above, at its body.)
  if (i == 0 && static_cast<uint64_t>(n_) > left / kSmallestBody) return damaged("bad chunk_count");
  step.bodyLength = static_cast<uint64_t>(header.chunk_size_pack);
  step.expectedSize = static_cast<uint64_t>(header.chunk_size_raw);
  return step;
}

}  // namespace KEZPACK
