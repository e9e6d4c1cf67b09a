// KEZPACK::ChunkReader: walks the chunks of a packed file, one header at a
// time, with the packer's checks and texts; whoever reads the bodies (the
// run's own thread, or the reading thread of a threaded run) asks it for
// the next chunk and then reads that chunk's body through the chunker.
//
// Internal to the packer. It uses only the input side of its Chunker
// (probe, counts, the input digest), and only one thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kezpack_chunker.h"
#include "status.h"

namespace KEZPACK {

struct ChunkStep {
  enum Kind { kBody, kEnd, kFailed };
  Kind kind = kFailed;
  Status failure;               // kFailed: the run's result
  int index = 0;                // kBody: the chunk's index
  uint64_t bodyLength = 0;      // kBody: the body's length ...
  uint64_t expectedSize = 0;    // ... and its plain size (Chunker::kUnknownSize: not known)
};

class ChunkReader {
 public:
  // Borrows the chunker, whose input stands at the start of the file.
  ChunkReader(Chunker* chunker, uint64_t packedSize);

  // The next chunk, its header read and checked (the stream then stands at
  // its body), the terminal header (kEnd), or the failure. Called again after
  // the body of an unchunked file, it gives kEnd.
  ChunkStep next();

  // Where the walk stands between two chunks: the input's mark and the
  // walk's own state, for a walk that goes back to read the chunks after it
  // again (rewind).
  struct Mark {
    int index = 0;  // the chunk next() gives next
    Chunker::InputMark input;
    int n = -1;
    bool chunked = false;
    bool done = false;
  };
  Mark mark() const;
  // Goes back to the mark, input and all: false when the input cannot be
  // moved there.
  bool rewind(const Mark& mark);

  bool chunked() const { return chunked_; }
  // The chunk count of header 0; -1 before it.
  int count() const { return n_; }
  // The count the progress callback reports: 0 for the unchunked form.
  int progressCount() const { return chunked_ ? n_ : 0; }
  // The plain size header 0 gives (total_size_raw); 0 before it.
  uint64_t plainSize() const { return plain_size_; }

 private:
  Chunker* chunker_;
  uint64_t packed_size_;
  int i_ = 0;
  int n_ = -1;
  uint64_t plain_size_ = 0;
  bool chunked_ = false;
  bool done_ = false;
};

}  // namespace KEZPACK
