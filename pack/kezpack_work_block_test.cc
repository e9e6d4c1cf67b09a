// The job blocks of the threaded runs against the system's own page sizes.
#include "kezpack_work_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The large page size the kernel gives transparent huge pages, 0 when none.
size_t systemLargePage() {
  std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0;
  if (std::fscanf(file, "%llu", &size) != 1) size = 0;
  std::fclose(file);
  return static_cast<size_t>(size);
}

TEST(WorkBlockTest, BlocksFollowTheSystemsPageSizes) {
  const size_t large = systemLargePage();
  for (size_t n : {size_t{1}, size_t{4097}, size_t{3} << 20, (size_t{10} << 20) + 7}) {
    KEZPACK::WorkBlock block;
    block.resize(n);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(block.size(), n);
    // Every byte is the block's.
    memset(block.data(), 0x5a, n);
    if (large != 0 && n >= large) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % large, 0u) << n;
    }
  }
}

}  // namespace
