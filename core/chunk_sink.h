// CHUNK_SINK: where the work on one chunk body puts the bytes it makes, one
// piece at a time: a file being written, a buffer in memory, or (for work
// spread over threads) a queue that a writer empties in order. The work
// never holds more than a piece; what the sink keeps is the sink's own.
#pragma once

#include <cstddef>

class CHUNK_SINK {
 public:
  virtual ~CHUNK_SINK() = default;
  // Takes the next n bytes (n > 0). False when they could not be kept (a
  // failed write, no memory): the work goes on but gives the sink nothing
  // more, and reports the refusal after its own failures.
  virtual bool put(const unsigned char* bytes, size_t n) = 0;
};
