#include "work_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>

namespace {

// The clean-up handler must run only on the program's thread, where a
// SignalBlock can hold it back while a staged file changes: a worker keeps
// the clean-up signals blocked, whatever the starting thread's mask was.
TEST(WorkThreadThreaded, AWorkerKeepsTheCleanupSignalsBlocked) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  sigset_t none;
  sigemptyset(&none);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, nullptr), 0);

  sigset_t seen;
  sigemptyset(&seen);
  WORK_THREAD worker;
  ASSERT_TRUE(worker.start([&seen] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); }));
  worker.join();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    EXPECT_EQ(sigismember(&seen, signalNumber), 1) << signalNumber;
  }

  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), 0) << "the starting thread's mask is restored";
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
