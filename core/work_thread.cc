#include "work_thread.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <mutex>

#include "staged_cleanup.h"
#include "worker_memory.h"

namespace {

constexpr size_t kMapped = WORK_THREAD::kStackSize + WORK_THREAD::kGuardSize;

// Under an address-space limit every thread takes from the program's heap:
// a heap of a thread's own reserves 64 MB that stays mapped after the
// thread ends, which a run handed back would lack.
void shareTheHeapUnderALimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      mallopt(M_ARENA_MAX, 1);
      // The heap grows by what is asked, no more: what it grew by for the
      // workers is then all free once they end, and given back.
      mallopt(M_TOP_PAD, 0);
    }
  });
}

}  // namespace

WORK_THREAD::~WORK_THREAD() { join(); }

bool WORK_THREAD::start(std::function<void()> body) {
  if (running_) return false;
  if (WORKER_MEMORY::freeAddressSpace() < kMapped + kFreeBeside) return false;
  shareTheHeapUnderALimit();
  // The stack is the object's own, unmapped when the thread is joined: the
  // C library keeps the stacks of ended threads mapped for later ones,
  // which a run handed back would lack (test_unpack_mixed_memory_threads
  // shows it).
  void* stack = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return false;
  // Below the stack, which grows down: a page that stops an overflow.
  if (mprotect(stack, kGuardSize, PROT_NONE) != 0) {
    munmap(stack, kMapped);
    return false;
  }
  body_ = std::move(body);
  bool created = false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    if (pthread_attr_setstack(&attributes, static_cast<char*>(stack) + kGuardSize, kStackSize) ==
        0) {
      // The thread inherits the mask: the clean-up handler never runs on it.
      staged_cleanup::SignalBlock block;
      created = pthread_create(&thread_, &attributes, run, this) == 0;
    }
    pthread_attr_destroy(&attributes);
  }
  if (!created) {
    munmap(stack, kMapped);
    body_ = nullptr;
    return false;
  }
  stack_ = stack;
  running_ = true;
  return true;
}

void WORK_THREAD::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  munmap(stack_, kMapped);
  stack_ = nullptr;
  running_ = false;
  body_ = nullptr;
}

void* WORK_THREAD::run(void* self) {
  static_cast<WORK_THREAD*>(self)->body_();
  return nullptr;
}

STANDBY_THREAD::~STANDBY_THREAD() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  given_.notify_one();
  thread_.join();
}

bool STANDBY_THREAD::start() {
  if (started_) return false;
  started_ = thread_.start([this] { wait(); });
  return started_;
}

void STANDBY_THREAD::run(const std::function<void()>& body) {
  if (!started_) {
    body();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
  }
  given_.notify_one();
  thread_.join();
  started_ = false;
}

void STANDBY_THREAD::wait() {
  const std::function<void()>* body = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    given_.wait(lock, [this] { return body_ != nullptr || ending_; });
    body = body_;
  }
  if (body != nullptr) (*body)();
}
