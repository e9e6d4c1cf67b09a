// WORK_THREAD: one thread of a program's threaded work (the workers, readers
// and digest threads of the packer, the converter's parsers), started with a
// stack of a bounded size and with what the thread keeps for itself made
// before start() returns.
//
// A thread's default stack is as large as the process's stack limit (often
// 8 MB of address space each) and stays mapped after the thread ends, for
// later threads; the C library's allocator gives each thread a heap of its
// own (64 MB of address space reserved each). The suite's threads need a
// small fraction of either, and a run under an address-space limit
// (`ulimit -v`) must not lose its memory to reservations it never uses, nor
// keep them once it has given its threads up. So the stack is kStackSize,
// mapped by the object and given back when the thread is joined, and the
// threads share the allocator's heaps, one for every two of them, and under
// such a limit the program's heap alone (set once for the process, before
// the first thread starts).
//
// What a thread keeps for itself (its stack, the allocator's per-thread
// cache, the tree's per-thread rooms: ROSE_BASE::prepareThread) is made on
// the new thread before start() returns, after the room for it has been
// found free: memory that runs out later ends the thread's work with a
// failure its caller can report, never in the C library's abort for a
// thread-local clean-up it cannot register. A thread the system refuses, or
// that finds no such room, is reported, not thrown, so that the caller can
// go on with the threads it has, or with none. The thread starts with the
// clean-up signals blocked (staged_cleanup.h).
//
// Ownership: the object owns its thread and joins it when destroyed; the
// body is moved into the thread and runs there. Only the thread that started
// it calls join. Not copyable.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class WORK_THREAD {
 public:
  // Room for the deepest call chains of the suite's threaded work (zlib,
  // the cipher, the tree reader), with a wide margin for sanitizer builds.
  static constexpr size_t kStackSize = size_t(1) << 20;
  // The unmapped page below the stack.
  static constexpr size_t kGuardSize = 4096;
  // Address space free beyond the stack before a thread is started: its
  // rooms and the first work it does.
  static constexpr size_t kStartingRoom = size_t(1) << 20;

  WORK_THREAD() = default;
  ~WORK_THREAD();
  WORK_THREAD(const WORK_THREAD&) = delete;
  WORK_THREAD& operator=(const WORK_THREAD&) = delete;

  // Runs body on a new thread. False, with body not run, when the system
  // refuses a thread, the room for one is not free, or one is already
  // running.
  bool start(std::function<void()> body);
  // Waits for the body to return; nothing when no thread is running.
  void join();

  // Whether bytes of address space are free now (mapped and given back at
  // once, nothing touched): for a run to size its threads to the memory it
  // may have.
  static bool roomFree(size_t bytes);

 private:
  static void* run(void* self);

  std::function<void()> body_;
  pthread_t thread_{};
  void* stack_ = nullptr;  // mapped with its guard page while a thread runs
  bool running_ = false;
  // The start's hand-over: set by the new thread once it is prepared.
  std::mutex starting_;
  std::condition_variable started_;
  bool answered_ = false;
  bool prepared_ = false;
};
