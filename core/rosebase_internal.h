// Shared by the member classes' source files.
#pragma once

#include <memory>

#include "rosebase.h"

// A copy for another owner keeps the source's tags; the caller owns it.
inline ROSE_BASE* roseWithTags(ROSE_BASE* copy, const ROSE_BASE& source) {
  std::unique_ptr<ROSE_BASE> owned(copy);
  owned->attachTagSet(source.tagPtr());
  return owned.release();
}
