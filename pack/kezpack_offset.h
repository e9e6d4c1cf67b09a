// KEZPACK::Offset: a saved position of a C stream, so that the header probe
// can look ahead byte by byte and go back.
//
// The stream is not owned. Validity is sticky: once a save or a rewind has
// failed the offset stays invalid, so a caller that tests only at the end
// still learns of the first failure.
#pragma once

#include <cstdio>

namespace KEZPACK {

class Offset {
 public:
  // Records the stream's current position.
  explicit Offset(FILE* stream);

  // Records the current position again.
  bool update();
  // Moves the stream back to the recorded position.
  bool rewind();
  bool isvalid() const { return valid_; }

 private:
  FILE* stream_;
  fpos_t position_;
  bool valid_;
};

}  // namespace KEZPACK
