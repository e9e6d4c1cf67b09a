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

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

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

// STANDBY_THREAD: a thread started ahead that waits for one body, runs it
// and ends. For the end of a run under a limit on the address space: the
// small blocks a thread frees stay in its cache of freed memory (the C
// library keeps a few of each size for the thread's next allocations),
// where one of them high in the heap keeps the free memory below it from
// being given back; a thread that ends gives its cache back whole. What a
// run's threads made is destroyed on this one then, and the few blocks the
// C library frees for it when it is joined were taken when it started,
// before the run's memory came to lie below them.
//
// Ownership as WORK_THREAD's; start, run and the destructor belong to one
// thread.
class STANDBY_THREAD {
 public:
  STANDBY_THREAD() = default;
  // Ends a thread that was given no body.
  ~STANDBY_THREAD();
  STANDBY_THREAD(const STANDBY_THREAD&) = delete;
  STANDBY_THREAD& operator=(const STANDBY_THREAD&) = delete;

  // Starts the thread; false as WORK_THREAD::start is.
  bool start();
  // Runs body on the thread and waits for the thread to end; on the calling
  // thread when none was started, or it has ended.
  void run(const std::function<void()>& body);

 private:
  void wait();

  WORK_THREAD thread_;
  std::mutex mutex_;
  std::condition_variable given_;
  const std::function<void()>* body_ = nullptr;
  bool ending_ = false;
  bool started_ = false;
};
