#include "kezpack_work_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace KEZPACK {

namespace {

// The system's page sizes: its small pages, and the large pages it backs a
// mapping with when asked (MADV_HUGEPAGE), 0 where it has none. Read once.
struct PageSizes {
  size_t small = 0;
  size_t large = 0;
};

PageSizes readPageSizes() {
  PageSizes sizes;
  const long page = sysconf(_SC_PAGESIZE);
  sizes.small = page > 0 ? static_cast<size_t>(page) : 1;
  FILE* file = fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re");
  if (file != nullptr) {
    unsigned long long large = 0;
    // A power of two, so that an address rounds to a boundary by a mask.
    if (fscanf(file, "%llu", &large) == 1 && large > sizes.small && large <= (size_t(1) << 30) &&
        (large & (large - 1)) == 0) {
      sizes.large = static_cast<size_t>(large);
    }
    fclose(file);
  }
  return sizes;
}

const PageSizes& pageSizes() {
  static const PageSizes sizes = readPageSizes();
  return sizes;
}

// n bytes (rounded up to small pages) starting at a large page's boundary:
// mapped a large page longer, then cut to that. Null when it cannot be had.
unsigned char* mapAligned(size_t n, size_t* mapped) {
  const size_t large = pageSizes().large;
  const size_t page = pageSizes().small;
  const size_t length = (n + page - 1) / page * page;
  const size_t wide = length + large;
  void* area = mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + large - 1) & ~(uintptr_t(large) - 1);
  if (aligned > start) munmap(area, aligned - start);
  const uintptr_t end = start + wide;
  const uintptr_t stop = aligned + length;
  if (end > stop) munmap(reinterpret_cast<void*>(stop), end - stop);
  // Only advice: without large pages the block works on small ones.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *mapped = length;
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

size_t WorkBlock::mappingExtra() { return pageSizes().large; }

void WorkBlock::drop() {
  if (mapped_ > 0) {
    munmap(bytes_, mapped_);
  } else {
    std::free(bytes_);
  }
  bytes_ = nullptr;
  capacity_ = 0;
  mapped_ = 0;
  size_ = 0;
}

void WorkBlock::resize(size_t n) {
  if (n > capacity_) {
    // Nothing in the block is kept: it is refilled whole.
    drop();
    if (pageSizes().large != 0 && n >= pageSizes().large) {
      bytes_ = mapAligned(n, &mapped_);
    } else {
      bytes_ = static_cast<unsigned char*>(std::malloc(n));
    }
    if (bytes_ == nullptr) throw std::bad_alloc();
    capacity_ = n;
  }
  size_ = n;
}

}  // namespace KEZPACK
