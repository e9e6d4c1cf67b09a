/*
 * Checks Status against a table holding one failure of each kind, and against the default ok
 * state. kindCases builds each Status together with the code, text and error number it must
 * report. Two loop tests read that table: one checks the queries and one checks prefixed. Other
 * tests cover texts with unusual bytes, copies that outlive reassignment or cross a thread, and a
 * noMemory status made under a heap refusal.
 */
#include "status.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "test_watched_heap.h"

namespace {

// The Status under test, beside the code, text and error number it must answer; errorNumber is 0
// for kinds given none.
struct KindCase {
  Status status;
  Status::Code code;
  const char* text;
  int errorNumber;
};

// One failure of each kind, each with a text a program prints.
std::vector<KindCase> kindCases() {
  // The two ioError cases, ENOSPC and 0, show that the error number is kept as given, zero
  // included.
  return {
      {Status::noMemory("out of memory"), Status::kNoMemory, "out of memory", 0},
      {Status::ioError("failed to write to file", ENOSPC), Status::kIoError,
       "failed to write to file", ENOSPC},
      {Status::ioError("failed to read from file", 0), Status::kIoError,
       "failed to read from file", 0},
      {Status::damaged("raw chunk size mismatch"), Status::kDamaged, "raw chunk size mismatch", 0},
      {Status::other("failed to initialize crypto - hex_key not 64 chars"), Status::kOther,
       "failed to initialize crypto - hex_key not 64 chars", 0},
  };
}

TEST(StatusTest, DefaultIsOkWithNoText) {
  const Status status;
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(Status::kOk, status.code());
  EXPECT_FALSE(status.isNoMemory() || status.isIoError() || status.isDamaged());
  EXPECT_EQ("", status.text());
  EXPECT_EQ(0, status.errorNumber());
}

TEST(StatusTest, EachKindAnswersOnlyItsOwnQuestion) {
  for (const KindCase& c : kindCases()) {
    // Labels any failure with the case's text.
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.code, c.status.code());
    EXPECT_EQ(c.code == Status::kNoMemory, c.status.isNoMemory());
    EXPECT_EQ(c.code == Status::kIoError, c.status.isIoError());
    EXPECT_EQ(c.code == Status::kDamaged, c.status.isDamaged());
    EXPECT_EQ(std::string(c.text), c.status.text());
    EXPECT_EQ(c.errorNumber, c.status.errorNumber());
  }
}

TEST(StatusTest, PrefixedKeepsKindAndErrorNumber) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.text);
    const Status prefixed = c.status.prefixed("step - ");
    EXPECT_EQ(c.code, prefixed.code());
    EXPECT_EQ(c.errorNumber, prefixed.errorNumber());
    EXPECT_EQ("step - " + std::string(c.text), prefixed.text());
    // The original is left as it was.
    EXPECT_EQ(std::string(c.text), c.status.text());
  }
  // An ok status stays ok, with empty text, when prefixed.
  const Status ok = Status().prefixed("step - ");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ("", ok.text());
}

TEST(StatusTest, TextsAreKeptByteForByte) {
  // Printed texts may begin with a newline, hold NUL bytes or end in spaces.
  const std::string text("\nOut of memory\0 x ", 18);
  // The explicit length of 18 keeps the NUL and the trailing space, which a constructor taking a C
  // string would drop.
  EXPECT_EQ(text, Status::noMemory(text).text());
  EXPECT_EQ(text, Status::damaged(text).prefixed("").text());
}

TEST(StatusTest, CopiesAreIndependentAndCrossThreads) {
  // This text is long enough to need heap storage, so reassigning original checks that copy owns
  // its own bytes.
  Status original = Status::damaged("a text longer than the bytes a string keeps in place");
  Status copy = original;
  original = Status::noMemory("out of memory");
  EXPECT_TRUE(copy.isDamaged());
  EXPECT_EQ("a text longer than the bytes a string keeps in place", copy.text());
  EXPECT_TRUE(original.isNoMemory());

  Status fromThread;
  // fromThread is captured by reference; joining before the checks makes the worker's write
  // visible here.
  std::thread worker([&fromThread] { fromThread = Status::ioError("failed to read", EIO); });
  worker.join();
  EXPECT_TRUE(fromThread.isIoError());
  EXPECT_EQ(EIO, fromThread.errorNumber());
}

TEST(StatusTest, ReportingNoMemoryNeedsNoMemory) {
  // Made, copied and returned where the heap refuses everything: a shortage
  // can be reported where it is met.
  Status reported;
  {
    watched_heap::Refusal refusal;
    const Status made = Status::noMemory("out of memory");
    reported = made;
  }
  EXPECT_TRUE(reported.isNoMemory());
  EXPECT_EQ("out of memory", reported.text());
}

}  // namespace
