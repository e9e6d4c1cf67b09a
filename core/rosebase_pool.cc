// Memory for tree members. A converter reads a record of thousands of
// members, hands it on and destroys it, thousands of times over: the
// allocator's general paths (and its merging of freed blocks whenever a
// larger block is asked for) cost more than making the members. Blocks of a
// destroyed member are kept per size, per thread, for the next member of
// that size, up to a bound; every block comes from and, in the end, goes
// back to the global operator new and delete.
//
// Built with AddressSanitizer, members take the global allocator directly,
// so that a member used after its destruction is still caught.
#include <cstddef>
#include <new>

#include "rosebase.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROSE_POOL_ENABLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROSE_POOL_ENABLED 0
#endif
#endif
#ifndef ROSE_POOL_ENABLED
#define ROSE_POOL_ENABLED 1
#endif

namespace {

constexpr std::size_t kGrain = 16;    // block sizes are multiples of this
constexpr std::size_t kClasses = 16;  // sizes up to 256 bytes are kept
// The most bytes kept free per size: a few records' worth.
constexpr std::size_t kKeptBytesPerClass = std::size_t(4) << 20;

inline std::size_t classOf(std::size_t size) { return (size + kGrain - 1) / kGrain - 1; }
inline std::size_t blockSize(std::size_t cls) { return (cls + 1) * kGrain; }

struct FreeBlock {
  FreeBlock* next;
};

class MemberPool {
 public:
  ~MemberPool();
  void* take(std::size_t cls) {
    FreeBlock* block = free_[cls];
    if (block == nullptr) return ::operator new(blockSize(cls));
    free_[cls] = block->next;
    --kept_[cls];
    return block;
  }
  void give(void* memory, std::size_t cls) {
    if (kept_[cls] * blockSize(cls) >= kKeptBytesPerClass) {
      ::operator delete(memory);
      return;
    }
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    block->next = free_[cls];
    free_[cls] = block;
    ++kept_[cls];
  }

 private:
  FreeBlock* free_[kClasses] = {};
  std::size_t kept_[kClasses] = {};
};

thread_local MemberPool t_pool;
// Set once the thread's pool is gone: members destroyed after it (a tree
// held by a static object, say) go straight back to the global allocator.
thread_local bool t_pool_gone = false;

MemberPool::~MemberPool() {
  t_pool_gone = true;
  for (std::size_t cls = 0; cls < kClasses; ++cls) {
    while (FreeBlock* block = free_[cls]) {
      free_[cls] = block->next;
      ::operator delete(block);
    }
  }
}

}  // namespace

void* ROSE_BASE::operator new(std::size_t size) {
  const std::size_t cls = classOf(size);
  if (!ROSE_POOL_ENABLED || cls >= kClasses || t_pool_gone) return ::operator new(size);
  return t_pool.take(cls);
}

void ROSE_BASE::operator delete(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  const std::size_t cls = classOf(size);
  if (!ROSE_POOL_ENABLED || cls >= kClasses || t_pool_gone) {
    ::operator delete(memory);
    return;
  }
  t_pool.give(memory, cls);
}
