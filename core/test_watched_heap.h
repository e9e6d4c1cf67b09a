// Test support: a heap that tests can watch and make refuse. The global
// operator new and delete of the core's test program are replaced (in
// watched_heap_test.cc, the one file that defines them), so that a test can
// ask
//   - whether a block given back to the heap still held some bytes (a secret
//     that nothing wiped): Watch;
//   - what code does when no memory is to be had: while a Refusal lives,
//     every form of new on every thread fails as on an exhausted heap (the
//     throwing forms throw std::bad_alloc, the others give null), which
//     shows a step that allocates where it must not, or that does not
//     survive its allocation failing.
// While no test watches or refuses, they only call malloc and free. Only a
// test program that links watched_heap_test.cc may include this header.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstring>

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

// Every new of at least `from` bytes fails while it lives, on every thread
// (start the threads a test needs before it: starting one allocates): all
// of them by default, only the large ones to try a step whose large block
// finds no memory while the small ones of its failure still do. One at a
// time.
class Refusal {
 public:
  explicit Refusal(size_t from = 0) {
    least().store(from, std::memory_order_relaxed);
    refusing().store(true, std::memory_order_release);
  }
  ~Refusal() { refusing().store(false, std::memory_order_release); }
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;

  // The allocations refused since the process began.
  static size_t refused() { return count().load(std::memory_order_relaxed); }

  // For the operators: whether an allocation of size bytes is refused (and
  // counted).
  static bool refuses(size_t size) {
    if (!refusing().load(std::memory_order_acquire)) return false;
    if (size < least().load(std::memory_order_relaxed)) return false;
    count().fetch_add(1, std::memory_order_relaxed);
    return true;
  }

 private:
  static std::atomic<size_t>& least() {
    static std::atomic<size_t> from{0};
    return from;
  }
  static std::atomic<bool>& refusing() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<size_t>& count() {
    static std::atomic<size_t> refused{0};
    return refused;
  }
};

}  // namespace watched_heap
