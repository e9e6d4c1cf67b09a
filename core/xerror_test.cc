/*
 * Tests XERROR with gtest: how errors and caveats accumulate and which of them decide validity,
 * and which callback receives each error. It also checks that a throwing callback and the
 * exception switch both surface as std::string with the error still recorded, and how errno
 * numbers are named. The fixture clears the process-wide callback and switch after every test
 * because they outlive each object. The thread callback is cleared by the test that sets it.
 */
#include "xerror.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Restores the process-wide switch and callback whatever a test did.
class XErrorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    XERROR::setErrorCallBack(nullptr);
    XERROR::useExceptions(false);
  }
};

// Shared by tests, so each one that reads it clears it first.
std::vector<std::pair<std::string, std::string>> g_calls;
void recordCall(std::string creator, std::string message) {
  g_calls.emplace_back(creator, message);
}
void throwingCall(std::string, std::string) { throw 42; }

TEST_F(XErrorTest, ErrorsAndCaveatsAccumulateAndValidityFollowsOnlyErrors) {
  XERROR object;
  EXPECT_TRUE(object.isValid());
  EXPECT_FALSE(object.hasCaveats());
  EXPECT_EQ(object.getNErrors(), 0);
  EXPECT_EQ(object.getLastError(), "");
  EXPECT_EQ(object.getLastCaveat(), "");

  object.setCaveat("careful");
  EXPECT_TRUE(object.isValid());
  EXPECT_TRUE(object.hasCaveats());

  object.setInvalid("first");
  object.setInvalid("second");
  EXPECT_FALSE(object.isValid());
  EXPECT_EQ(object.getNErrors(), 2);
  EXPECT_EQ(object.getLastError(), "second");
  object.setCaveat("still invalid");
  EXPECT_FALSE(object.isValid());

  // setValid restores validity only: both errors stay counted and the last one still reads back.
  object.setValid();
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(object.getNErrors(), 2);
  EXPECT_EQ(object.getLastError(), "second");

  object.resetXError();
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(object.getNErrors(), 0);
  EXPECT_EQ(object.getNCaveats(), 0);
  EXPECT_EQ(object.getLastError(), "");
  EXPECT_EQ(object.getLastCaveat(), "");
}

TEST_F(XErrorTest, CallbackSeesCreatorAndMessageAfterRecording) {
  g_calls.clear();
  XERROR::setErrorCallBack(recordCall);
  XERROR object("XBINOB");
  object.setInvalid("bad");
  // Caveats reach no callback, so exactly one call is expected.
  object.setCaveat("no callback for caveats");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, "XBINOB");
  EXPECT_EQ(g_calls[0].second, "bad");
}

std::vector<std::string> g_held;
void holdCall(std::string, std::string message) { g_held.push_back(message); }

// A thread's own callback takes its errors in place of the program's, until
// it gives the program's back.
TEST_F(XErrorTest, AThreadCallbackTakesThatThreadsErrorsInPlaceOfTheProgramsOne) {
  g_calls.clear();
  g_held.clear();
  XERROR::setErrorCallBack(recordCall);
  XERROR object("XBINOB");
  XERROR::threadCallBack = holdCall;
  object.setInvalid("held");
  // TearDown leaves the thread callback alone, so the test clears it before the next error.
  XERROR::threadCallBack = nullptr;
  object.setInvalid("shown");
  EXPECT_EQ(g_held, std::vector<std::string>{"held"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].second, "shown");
  EXPECT_EQ(object.getNErrors(), 2);
}

TEST_F(XErrorTest, ThrowingCallbackBecomesFixedTextAndErrorStaysRecorded) {
  XERROR::setErrorCallBack(throwingCall);
  XERROR object;
  try {
    object.setInvalid("bad");
    // Reached only if setInvalid returned instead of throwing.
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Failed XERROR::errorCallBack");
  }
  // The error was recorded before the callback ran, so it survives the throw.
  EXPECT_FALSE(object.isValid());
  EXPECT_EQ(object.getLastError(), "bad");
}

TEST_F(XErrorTest, ExceptionSwitchThrowsCreatorPrefixedText) {
  XERROR::useExceptions(true);
  EXPECT_TRUE(XERROR::usingExceptions());
  XERROR object("XBINOB");
  try {
    object.setInvalid("oops");
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "XBINOB exception: oops");
  }
  EXPECT_FALSE(object.isValid());
  EXPECT_EQ(object.getLastError(), "oops");
  // setCaveat neither calls a callback nor consults the switch.
  EXPECT_NO_THROW(object.setCaveat("caveats never throw"));
}

TEST_F(XErrorTest, TranslateErrnoNamesTheListedNumbersOnly) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "ENOENT"}, {EIO, "EIO"}, {EACCES, "EACCES"}, {EEXIST, "EEXIST"},
      {ENOTDIR, "ENOTDIR"}, {ENOSPC, "ENOSPC"}, {EROFS, "EROFS"}, {EMLINK, "EMLINK"},
      {ENAMETOOLONG, "ENAMETOOLONG"}, {ELOOP, "ELOOP"}, {EOVERFLOW, "EOVERFLOW"},
      {0, "UNKNOWN"}, {EINTR, "UNKNOWN"}, {-1, "UNKNOWN"}};
  // 0, EINTR and -1 fall to the default case and all read UNKNOWN; the number is streamed to show
  // which case failed.
  for (const auto& [number, name] : cases) EXPECT_EQ(XERROR::translateErrno(number), name) << number;
}

}  // namespace
