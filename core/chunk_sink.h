// CHUNK_SINK: where the work on one chunk body puts the bytes it makes, one
// piece at a time: a file being written, a buffer in memory, or (for work
// spread over threads) a queue that a writer empties in order. The work
// never holds more than a piece; what the sink keeps is the sink's own.
//
// A sink that keeps the bytes in memory may also lend the work the free room
// behind them (room), so that the bytes are made in place instead of in a
// piece of the work's and copied over; the work then says how many it made
// there (took). Sinks without such room take pieces only.
#pragma once

#include <cstddef>

class CHUNK_SINK {
 public:
  virtual ~CHUNK_SINK() = default;
  // Takes the next n bytes (n > 0). False when they could not be kept (a
  // failed write, no memory): the work goes on but gives the sink nothing
  // more, and reports the refusal after its own failures.
  virtual bool put(const unsigned char* bytes, size_t n) = 0;
  // Where the next bytes may be written in place and how many fit there
  // (*n), valid until the next call on the sink; null when the sink has no
  // such room now.
  virtual unsigned char* room(size_t* n) {
    *n = 0;
    return nullptr;
  }
  // The first n bytes of the room just lent were made there: they follow
  // the bytes taken so far, as put would have appended them.
  virtual void took(size_t n) { (void)n; }
};
