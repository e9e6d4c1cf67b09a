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

// A standby thread runs its one body on itself, once given it, and has
// ended when run returns; one never started runs it on the caller, and one
// given nothing ends with its object.
TEST(StandbyThreadThreaded, RunsItsBodyOnItselfAndEnds) {
  const pthread_t caller = pthread_self();
  bool elsewhere = false;
  {
    STANDBY_THREAD standby;
    ASSERT_TRUE(standby.start());
    EXPECT_FALSE(standby.start());
    standby.run([&] { elsewhere = !pthread_equal(pthread_self(), caller); });
    EXPECT_TRUE(elsewhere);
    // Ended: a further body runs here.
    standby.run([&] { elsewhere = !pthread_equal(pthread_self(), caller); });
    EXPECT_FALSE(elsewhere);
  }
  STANDBY_THREAD never;
  never.run([&] { elsewhere = !pthread_equal(pthread_self(), caller); });
  EXPECT_FALSE(elsewhere);
  STANDBY_THREAD idle;
  EXPECT_TRUE(idle.start());
}

}  // namespace
