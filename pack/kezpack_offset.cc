/*
 * Saves a stream position with fgetpos and restores it with fsetpos. Any failure leaves the offset
 * invalid for good, after which rewind never moves the stream.
 */
#include "kezpack_offset.h"

namespace KEZPACK {

Offset::Offset(FILE* stream) : stream_(stream), position_(), valid_(false) {
  valid_ = stream_ != nullptr && fgetpos(stream_, &position_) == 0;
}

bool Offset::update() {
  bool saved = stream_ != nullptr && fgetpos(stream_, &position_) == 0;
  valid_ = valid_ && saved;
  return valid_;
}

bool Offset::rewind() {
  bool moved = valid_ && fsetpos(stream_, &position_) == 0;
  valid_ = valid_ && moved;
  return valid_;
}

}  // namespace KEZPACK
