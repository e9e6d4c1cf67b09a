// What the converter's tests set for its read-ahead (kez2readahead.h): the
// input a worker must have, lowered so that their small inputs are read
// ahead as a large one would be. Setting it is not thread-safe; 0 puts back
// the read-ahead's own measure. Used by kez2base_testing.h only.
#pragma once

#include <cstddef>

namespace KEZ2READAHEAD_TESTING {

void setBytesPerWorker(size_t bytes);

}  // namespace KEZ2READAHEAD_TESTING
