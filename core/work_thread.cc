#include "work_thread.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <mutex>
#include <new>

#include "rosebase.h"
#include "staged_cleanup.h"
#include "thread_count.h"

namespace {

// The allocator would give each thread a heap of its own, reserving a
// heap's largest size (64 MB of address space) when it makes one. Threads
// that share a heap wait for each other's allocations, but a heap for every
// two threads costs no measurable time; under a limit on the address space
// (`ulimit -v`) even that many reservations would take the room the run
// needs, and every thread shares the program's heap, which grows only by
// what it holds. Set before the first thread asks the allocator for memory.
void boundTheHeaps() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef M_ARENA_MAX
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    mallopt(M_ARENA_MAX, limited ? 1 : 1 + static_cast<int>(THREAD_COUNT::allowed() / 2));
#endif
  });
}

}  // namespace

bool WORK_THREAD::roomFree(size_t bytes) {
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}

WORK_THREAD::~WORK_THREAD() { join(); }

bool WORK_THREAD::start(std::function<void()> body) {
  if (running_) return false;
  boundTheHeaps();
  if (!roomFree(kStackSize + kGuardSize + kStartingRoom)) return false;
  // The stack is the object's own, given back when the thread is joined:
  // the C library would keep the stacks of ended threads mapped for later
  // threads, and a run that gives its threads up must give their memory up
  // too.
  void* stack = mmap(nullptr, kStackSize + kGuardSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return false;
  // Below the stack, which grows down: a page that stops an overflow.
  if (mprotect(stack, kGuardSize, PROT_NONE) != 0) {
    munmap(stack, kStackSize + kGuardSize);
    return false;
  }
  body_ = std::move(body);
  answered_ = false;
  prepared_ = false;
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
    munmap(stack, kStackSize + kGuardSize);
    body_ = nullptr;
    return false;
  }
  stack_ = stack;
  bool prepared;
  {
    std::unique_lock<std::mutex> hold(starting_);
    started_.wait(hold, [this] { return answered_; });
    prepared = prepared_;
  }
  running_ = true;
  if (!prepared) {
    // It ended without running the body.
    join();
    return false;
  }
  return true;
}

void WORK_THREAD::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  munmap(stack_, kStackSize + kGuardSize);
  stack_ = nullptr;
  running_ = false;
  body_ = nullptr;
}

void* WORK_THREAD::run(void* self) {
  WORK_THREAD* thread = static_cast<WORK_THREAD*>(self);
  const bool prepared = ROSE_BASE::prepareThread();
  {
    std::lock_guard<std::mutex> hold(thread->starting_);
    thread->answered_ = true;
    thread->prepared_ = prepared;
  }
  thread->started_.notify_all();
  if (prepared) thread->body_();
  return nullptr;
}
