// WORK_THREAD: one thread of a program's threaded work (the workers, readers
// and digest threads of the packer, the converter's parsers), started with a
// stack of its own of a bounded size (kStackSize, which WORKER_MEMORY counts
// for each worker), unmapped when it is joined, and with the clean-up
// signals blocked (staged_cleanup.h). A thread the system refuses is
// reported, not thrown, so that the caller can go on with the threads it
// has, or with none.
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
  // Enough for the deepest call chains of the suite's threaded work (zlib,
  // the cipher, the tree reader), with a wide margin for sanitizer builds;
  // the process's stack limit, the default, is often 8 MB.
  static constexpr size_t kStackSize = size_t(1) << 20;
  // The unmapped page below the stack.
  static constexpr size_t kGuardSize = 4096;
  // Free beside the stack for a thread to be started: a thread that takes
  // the last of the address space leaves its starter nothing to go on with
  // alone (test_kezgene_memory shows it).
  static constexpr size_t kFreeBeside = size_t(1) << 20;

  WORK_THREAD() = default;
  ~WORK_THREAD();
  WORK_THREAD(const WORK_THREAD&) = delete;
  WORK_THREAD& operator=(const WORK_THREAD&) = delete;

  // Runs body on a new thread. False, with body not run, when the system
  // refuses a thread, kFreeBeside is not free beside its stack, or one is
  // already running.
  bool start(std::function<void()> body);
  // Waits for the body to return; nothing when no thread is running.
  void join();

 private:
  static void* run(void* self);

  std::function<void()> body_;
  pthread_t thread_{};
  void* stack_ = nullptr;  // mapped with its guard page while a thread runs
  bool running_ = false;
};
