// Test support for runs under an address-space limit (RLIMIT_AS, as
// `ulimit -v` sets it): whether the build has a sanitizer (whose shadow
// memory needs more address space than any such limit, so those tests
// skip), the process's size as it stands, and a limit set from it. For the
// child process of a death test. Header-only: it belongs to no library.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace test_address_space {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kSanitizedReason =
    "a sanitizer's shadow memory needs more address space than the limit";

inline size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The process's address space as it stands, in bytes (the first count of
// /proc/self/statm, in pages); 0 when it cannot be read.
inline size_t processBytes() {
  size_t pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return pages * pageSize();
}

// Limits the process's address space to what it has mapped and spare bytes
// more: a block larger than what is free within that finds no memory, where
// smaller ones still may. Ends the process with status 2 when it cannot.
inline void limitAddressSpace(size_t spare) {
  const size_t mapped = processBytes();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped) + static_cast<rlim_t>(spare);
  if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
}

// Leaves the process no memory to be had: its address space limited to what
// it has mapped, then every free block of the allocator taken, largest
// first (from largest) so that none of any size is left over.
inline void takeEveryByte(size_t largest = size_t(1) << 20) {
  limitAddressSpace(0);
  for (size_t size = largest; size > 0; size /= 2) {
    void* volatile taken;
    do {
      taken = std::malloc(size);
    } while (taken != nullptr);
  }
}

}  // namespace test_address_space
