// Test support: the global operator new and delete replaced, so that a test
// can ask whether a block given back to the heap still held some bytes (a
// secret that nothing wiped). They take the place of the C++ library's in
// the whole test program that includes this header, so exactly one source
// file of a test program may include it; while no test watches, they only
// call malloc and free.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace watched_heap {

// Counts the blocks freed while it lives that hold its bytes. One at a time.
class Watch {
 public:
  Watch(const char* bytes, size_t length) : bytes_(bytes), length_(length) {
    watching().store(this, std::memory_order_release);
  }
  ~Watch() { watching().store(nullptr, std::memory_order_release); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  size_t freedHolding() const { return found_.load(std::memory_order_relaxed); }

  static std::atomic<Watch*>& watching() {
    static std::atomic<Watch*> current{nullptr};
    return current;
  }
  void look(const void* block) {
    const size_t size = malloc_usable_size(const_cast<void*>(block));
    if (size >= length_ && memmem(block, size, bytes_, length_) != nullptr) {
      found_.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  const char* bytes_;
  size_t length_;
  std::atomic<size_t> found_{0};
};

}  // namespace watched_heap

// Every form that is not aligned, so that no block passes between these and
// a sanitizer's own operators.
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  watched_heap::Watch* watch = watched_heap::Watch::watching().load(std::memory_order_acquire);
  if (watch != nullptr) watch->look(block);
  std::free(block);
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
