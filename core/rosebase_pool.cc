// Memory for tree members. A converter reads a record of thousands of
// members, hands it on and destroys it, thousands of times over: the
// allocator's general paths (and its merging of freed blocks whenever a
// larger block is asked for) cost more than making the members. Blocks of a
// destroyed member are kept per size, per thread, for the next member of
// that size, up to a bound; every block comes from and, in the end, goes
// back to the global operator new and delete.
//
// Threads: each thread owns its free lists, and only that thread touches
// them; nothing is shared, so nothing is locked. A block of a given size
// class is always the same size (the class's, whichever thread asks), so a
// block may be made on one thread and freed on another: it joins the
// freeing thread's list, and serves that thread's next member of its class.
// A thread that frees more than it makes (a tree built on one thread and
// destroyed on another) keeps at most kKeptBytesPerClass per class; every
// further block goes back to the global allocator, so no thread's lists
// grow without bound whatever memory others hand it. A thread's lists are
// emptied when it ends (THREAD_CACHES); a member freed after that, or on a
// thread whose clean-up cannot be armed, goes to the global allocator.
//
// Built with AddressSanitizer, members take the global allocator directly,
// so that a member used after its destruction is still caught.
#include <cstddef>
#include <new>
#include <string>

#include "rosebase.h"
#include "thread_caches.h"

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
// The most bytes kept free per size and thread: a few records' worth.
constexpr std::size_t kKeptBytesPerClass = std::size_t(1) << 20;

inline std::size_t classOf(std::size_t size) { return (size + kGrain - 1) / kGrain - 1; }
inline std::size_t blockSize(std::size_t cls) { return (cls + 1) * kGrain; }

struct FreeBlock {
  FreeBlock* next;
};

// The free lists, plain data that need no destructor (thread_caches.h); the
// release below empties them when the thread ends.
struct FreeLists {
  FreeBlock* free[kClasses];
  std::size_t kept[kClasses];
  bool armed;  // the thread's clean-up is armed: blocks may be kept
  bool gone;   // no block is kept: the thread is ending, or cannot be cleaned up
};
thread_local FreeLists t_lists = {};

void releaseLists() {
  t_lists.gone = true;
  for (std::size_t cls = 0; cls < kClasses; ++cls) {
    while (FreeBlock* block = t_lists.free[cls]) {
      t_lists.free[cls] = block->next;
      ::operator delete(block);
    }
    t_lists.kept[cls] = 0;
  }
}
const THREAD_CACHES::Registration g_release_lists(releaseLists);

// Arms the thread's clean-up the first time it would keep a block.
bool armLists() {
  if (THREAD_CACHES::arm()) {
    t_lists.armed = true;
  } else {
    t_lists.gone = true;
  }
  return t_lists.armed;
}

}  // namespace

void* ROSE_BASE::operator new(std::size_t size) {
  const std::size_t cls = classOf(size);
  if (ROSE_POOL_ENABLED && cls < kClasses) {
    FreeLists& lists = t_lists;
    if (FreeBlock* block = lists.free[cls]) {
      lists.free[cls] = block->next;
      --lists.kept[cls];
      return block;
    }
    // The class's size also while the thread ends: a block may be freed
    // into another thread's list and handed out there for any member of
    // the class.
    return ::operator new(blockSize(cls));
  }
  return ::operator new(size);
}

void ROSE_BASE::operator delete(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  const std::size_t cls = classOf(size);
  if (ROSE_POOL_ENABLED && cls < kClasses) {
    FreeLists& lists = t_lists;
    if (!lists.gone && lists.kept[cls] * blockSize(cls) < kKeptBytesPerClass) {
      if (lists.armed || armLists()) {
        FreeBlock* block = static_cast<FreeBlock*>(memory);
        block->next = lists.free[cls];
        lists.free[cls] = block;
        ++lists.kept[cls];
        return;
      }
    }
  }
  ::operator delete(memory);
}
