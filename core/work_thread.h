// WORK_THREAD: one thread of a program's threaded work (the workers, readers
// and digest threads of the packer, the converter's parsers), started with a
// stack of a bounded size.
//
// A thread's default stack is as large as the process's stack limit (often
// 8 MB of address space each); the suite's threads need a small fraction of
// that, and a run under an address-space limit must not lose its threads to
// stacks it never uses. A thread the system refuses is reported, not thrown,
// so that the caller can go on with the threads it has, or with none. The
// thread starts with the clean-up signals blocked (staged_cleanup.h).
//
// Ownership: the object owns its thread and joins it when destroyed; the
// body is moved into the thread and runs there. Only the thread that started
// it calls join. Not copyable.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

class WORK_THREAD {
 public:
  // Room for the deepest call chains of the suite's threaded work (zlib,
  // the cipher, the tree reader), with a wide margin for sanitizer builds.
  static constexpr size_t kStackSize = size_t(1) << 20;

  WORK_THREAD() = default;
  ~WORK_THREAD();
  WORK_THREAD(const WORK_THREAD&) = delete;
  WORK_THREAD& operator=(const WORK_THREAD&) = delete;

  // Runs body on a new thread. False, with body not run, when the system
  // refuses a thread or one is already running.
  bool start(std::function<void()> body);
  // Waits for the body to return; nothing when no thread is running.
  void join();

 private:
  static void* run(void* self);

  std::function<void()> body_;
  pthread_t thread_{};
  bool running_ = false;
};
