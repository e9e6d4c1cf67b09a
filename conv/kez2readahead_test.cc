// Reading a pass on worker threads gives what reading it on the converter's
// thread gives: the records, every printed line, the log, the validity, the
// errors and caveats and the trailer's count, on datasets that end in every
// way a dataset can; through rewinds; and within its memory budget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2base_testing.h"
#include "kez2readahead.h"
#include "kezconv_cli.h"
#include "rosetta.h"
#include "test_address_space.h"
#include "test_environment.h"
#include "thread_count.h"
#include "xerror.h"

using kez2test::messages;
using kez2test::readFile;
using kez2test::ScratchDirTest;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

const char kHeader[] =
    "PLUV[8&i#app_id=12&i#basket=3&i#run=4&i#run_type=1&s#ver=1.0&i#nfields=2"
    "&R#f0=[5&s#nam=eid&s#ing=id&i#trt=11&i#ins=-1&i#arr=-1]"
    "&R#f1=[6&s#nam=1-0.0&s#ing=main&i#trt=41&i#fid=1&i#ins=0&i#arr=0]]\n";

// A record line of participant n; twelve members every fifth record, in an
// order the sort changes.
std::string record(int n, const std::string& end = "\n") {
  std::string members = "&i#c0=" + std::to_string(n) + "&s#c1=text+of+" + std::to_string(n);
  int count = 2;
  if (n % 5 == 0) {
    for (int j = 11; j >= 2; --j) members += "&i#c" + std::to_string(j) + "=" + std::to_string(j);
    count = 12;
  }
  return "@[" + std::to_string(count) + members + "]" + end;
}

// Records first to last - 1, each line as record() gives it.
std::string records(int first, int last, const std::string& end = "\n") {
  std::string lines;
  for (int n = first; n < last; ++n) lines += record(n, end);
  return lines;
}

std::string trailer(int count) { return "X[1&i#npids=" + std::to_string(count) + "]\n"; }

// What a reader made of a dataset: everything a run shows.
struct Outcome {
  std::vector<std::string> records;  // per pass, the records' text
  std::string printed;
  std::vector<std::string> messages;
  std::string log;
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> caveats;
  int expected = 0;
  bool read_ahead = false;  // some pass was read by workers

  bool operator==(const Outcome& o) const {
    return records == o.records && printed == o.printed && messages == o.messages &&
           log == o.log && valid == o.valid && errors == o.errors && caveats == o.caveats &&
           expected == o.expected;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "valid " << o.valid << ", expected " << o.expected << ", " << o.records.size()
      << " records\nprinted: " << o.printed << "\nlog: " << o.log;
  for (const std::string& e : o.errors) out << "\nerror: " << e;
  for (const std::string& c : o.caveats) out << "\ncaveat: " << c;
  return out;
}

class Kez2ReadAheadThreadedTest : public kez2test::ReadAheadTest {
 protected:
  // Reads the dataset with the thread limit given: the header, then a pass
  // for each entry of stops (the records to take before rewinding, -1 for
  // all), each taken record kept until the converter has gone.
  Outcome read(const std::string& content, const char* threads, std::vector<int> stops = {-1},
               int lineLimit = 0) {
    ThreadLimit limit(threads);
    writeFile(path("data.tab"), content);
    messages().clear();
    Outcome outcome;
    std::vector<std::unique_ptr<ROSETTA>> kept;
    testing::internal::CaptureStdout();
    {
      TestConverter converter;
      EXPECT_TRUE(converter.openInput(path("data.tab")));
      EXPECT_TRUE(converter.openLog(path("run.log")));
      EXPECT_EQ(converter.initHead(), "");
      if (lineLimit > 0) converter.max_linesize = lineLimit;
      for (int stop : stops) {
        EXPECT_TRUE(converter.rewind());
        std::string pass;
        for (int taken = 0; stop < 0 || taken < stop; ++taken) {
          ROSETTA* record = converter.getInputData();
          if (converter.read_ahead) outcome.read_ahead = true;
          if (record == nullptr) break;
          pass += record->serializeOut() + "\n";
          kept.emplace_back(record);
        }
        outcome.records.push_back(pass);
      }
      outcome.valid = converter.isValid();
      outcome.errors = *converter.getErrorsPtr();
      outcome.caveats = *converter.getCaveatsPtr();
      outcome.expected = converter.ndata_expected;
      converter.closeLog();
    }
    // The records outlive the converter and its read-ahead.
    kept.clear();
    outcome.printed = testing::internal::GetCapturedStdout();
    outcome.messages = messages();
    outcome.log = readFile(path("run.log"));
    return outcome;
  }

  // The dataset read on the converter's thread and by workers, twice, must
  // give the same outcome; the workers' path must have been taken.
  Outcome expectSamePaths(const std::string& content, std::vector<int> stops = {-1},
                          int lineLimit = 0) {
    const Outcome alone = read(content, "1", stops, lineLimit);
    EXPECT_FALSE(alone.read_ahead);
    for (const char* threads : {"8", "3"}) {
      const Outcome ahead = read(content, threads, stops, lineLimit);
      EXPECT_TRUE(ahead.read_ahead) << threads << " threads";
      EXPECT_EQ(ahead, alone) << threads << " threads";
    }
    return alone;
  }
};

TEST_F(Kez2ReadAheadThreadedTest, EveryEndOfTheDataReadsAsOnOneThread) {
  const std::string head = kHeader + std::string("junk line between\n\n");
  const std::string before = records(1, 40);
  const std::string after = records(41, 80);
  struct Case {
    const char* name;
    std::string body;
    size_t records;  // read before the data end
    bool valid;
  };
  const std::vector<Case> cases = {
      {"complete", before + record(40) + after + trailer(79), 79, true},
      {"trailer count differs", before + after + trailer(5), 78, true},
      {"no trailer", before + after, 78, true},
      {"record that does not parse", before + "@[2&i#c0=40&i#c1=forty]\n" + after + trailer(79),
       39, false},
      {"marker without a tree", before + "@ [1&i#c0=40]\n" + after + trailer(79), 39, false},
      {"trailer without a tree", before + "X\n" + after, 39, false},
      {"NUL byte in a record", before + std::string("@[2&i#c0=40&s#c1=a\0b]\n", 22) + after,
       39, false},
      {"NUL byte in a skipped line", before + std::string("junk\0@[1&i#c0=0]\n", 17) + after,
       78, true},
      {"CR line ends", records(1, 80, "\r\n") + "X[1&i#npids=79]\r\n", 79, true},
      {"record cut short", before + "@[2&i#c0=40&s#c1=cut", 39, false},
      {"last line without newline", before + "X[1&i#npids=39]", 39, true},
      {"garbage after the trailer", before + trailer(39) + "@[1&i#c0=99]\n@[zz\n" +
                                        std::string(100000, 'g') + "\n" + after,
       39, true},
      {"indented records and blank lines", "  " + before + "\n\t\n   \t" + record(40) + after,
       79, true},
      {"escapes that warn", before + "@[2&i#c0=40&s#c1=a%01b+c\"d]\n" + after + trailer(79), 79,
       true},
      {"binary member that does not decode", before + "@[2&i#c0=40&o#c1=@@@@]\n" + after, 39,
       false},
      {"member of a wrong type", before + "@[2&i#c0=40&d#c1=2001-02-30]\n" + after, 39, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = expectSamePaths(head + c.body);
    EXPECT_EQ(outcome.valid, c.valid);
    ASSERT_EQ(outcome.records.size(), 1u);
    size_t lines = 0;
    for (char b : outcome.records[0]) lines += b == '\n';
    EXPECT_EQ(lines, c.records);
  }
}

TEST_F(Kez2ReadAheadThreadedTest, LinesOverTheLimitEndTheDataAsOnOneThread) {
  const std::string head = kHeader;
  const std::string longRecord = "@[2&i#c0=40&s#c1=" + std::string(120, 'x') + "]\n";
  struct Case {
    const char* name;
    std::string body;
    size_t records;
  };
  // Lines of up to 199 bytes, newline included.
  const std::vector<Case> cases = {
      {"a line just within", records(1, 40) + "@[2&i#c0=40&s#c1=" + std::string(180, 'x') + "]\n" +
                                 records(41, 80),
       79},
      {"a line one byte over",
       records(1, 40) + "@[2&i#c0=40&s#c1=" + std::string(181, 'x') + "]\n" + records(41, 80), 39},
      {"a line far over", records(1, 40) + std::string(3000000, 'y') + "\n" + records(41, 80), 39},
      {"the last line over, without newline", records(1, 40) + std::string(300, 'z'), 39},
      {"a longer record within", records(1, 40) + longRecord + records(41, 80), 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = expectSamePaths(head + c.body, {-1}, 200);
    ASSERT_EQ(outcome.records.size(), 1u);
    size_t lines = 0;
    for (char b : outcome.records[0]) lines += b == '\n';
    EXPECT_EQ(lines, c.records);
  }
}

// The formats that measure first read part or all of a pass, rewind and
// read again: the workers stop and start afresh, and each pass reads the
// same records.
TEST_F(Kez2ReadAheadThreadedTest, RewindsStopAndRestartTheReading) {
  const std::string complete = kHeader + records(1, 200) + trailer(199);
  const Outcome outcome = expectSamePaths(complete, {-1, 7, 0, -1, 150, -1});
  ASSERT_EQ(outcome.records.size(), 6u);
  EXPECT_EQ(outcome.records[0], outcome.records[3]);
  EXPECT_EQ(outcome.records[0], outcome.records[5]);
  EXPECT_EQ(outcome.records[0].substr(0, outcome.records[1].size()), outcome.records[1]);

  // Without a trailer each pass ends the same way; the caveat comes once.
  const Outcome cut = expectSamePaths(kHeader + records(1, 200), {-1, 20, -1});
  EXPECT_EQ(cut.caveats.size(), 1u);
  // A bad record ends each pass at the same place.
  expectSamePaths(kHeader + records(1, 100) + "@[1&i#c0=x]\n" + records(101, 200), {-1, -1});
}

std::vector<std::string> g_errors;
pthread_t g_converter;
bool g_elsewhere = false;
void recordError(std::string creator, std::string message) {
  g_errors.push_back(creator + ": " + message);
  if (!pthread_equal(pthread_self(), g_converter)) g_elsewhere = true;
}

// Whatever the program's callback for the errors of the error base, the
// workers hold those errors back: the callback sees them on the
// converter's thread, in the one-thread order.
TEST_F(Kez2ReadAheadThreadedTest, TheProgramsErrorCallbackSeesTheErrorsOnTheConvertersThread) {
  XERROR::setErrorCallBack(recordError);
  g_converter = pthread_self();
  g_elsewhere = false;
  const std::string data = kHeader + records(1, 40) + "@[2&i#c0=40&o#c1=@@@@]\n" + records(41, 80);
  std::vector<std::vector<std::string>> seen;
  for (const char* threads : {"1", "8", "3"}) {
    g_errors.clear();
    const Outcome outcome = read(data, threads);
    EXPECT_EQ(outcome.read_ahead, std::string(threads) != "1") << threads;
    seen.push_back(g_errors);
  }
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_FALSE(g_elsewhere);
}

// Reading a pass over a stream that is not a regular file stays on the
// converter's thread.
TEST_F(Kez2ReadAheadThreadedTest, APipeIsReadOnTheConvertersThread) {
  ThreadLimit limit("8");
  writeFile(path("data.tab"), kHeader + records(1, 50) + trailer(49));
  FILE* pipe = popen(("cat " + path("data.tab")).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  TestConverter converter;
  converter.input_file = pipe;
  testing::internal::CaptureStdout();
  EXPECT_EQ(converter.initHead(), "");
  int count = 0;
  while (ROSETTA* record = converter.getInputData()) {
    EXPECT_EQ(converter.read_ahead, nullptr);
    delete record;
    ++count;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 49);
  converter.input_file = nullptr;
  pclose(pipe);
}

// The workers a pass is planned with: for workers that hand the records
// over, one for every kBytesPerWorker of it beside the converter's thread;
// for workers that use them, one for every kBytesPerUsingWorker and every
// thread, none for less than kLeastUsingWorth of them; at least two or
// none, within the threads allowed.
TEST(Kez2ReadAheadPlanTest, AWorkerForEveryBytesPerWorkerOfThePass) {
  ThreadLimit limit("8");
  const unsigned allowed = THREAD_COUNT::allowed();
  auto handing = [allowed](unsigned workers) {
    return allowed >= 3 ? std::min(workers, allowed - 1) : 0u;
  };
  auto using_them = [allowed](unsigned workers) {
    const unsigned most = std::min(workers, allowed);
    return most >= 2 ? most : 0u;
  };
  const off_t each = static_cast<off_t>(Kez2ReadAhead::kBytesPerWorker);
  const off_t using_each = static_cast<off_t>(Kez2ReadAhead::kBytesPerUsingWorker);
  struct Case {
    off_t bytes;
    unsigned handing, using_them;
  } cases[] = {{0, 0, 0},
               {using_each, 0, 0},
               {2 * using_each, 0, 0},
               {3 * using_each - 1, 0, 0},
               {3 * using_each, 0, using_them(3)},
               {5 * using_each, 0, using_them(5)},
               {2 * each - 1, 0, using_them(8)},
               {2 * each, handing(2), using_them(8)},
               {3 * each, handing(3), using_them(8)},
               {off_t(1) << 40, handing(7), using_them(8)}};
  for (const Case& c : cases) {
    EXPECT_EQ(Kez2ReadAhead::plan(c.bytes, false).workers, c.handing) << c.bytes;
    EXPECT_EQ(Kez2ReadAhead::plan(c.bytes, true).workers, c.using_them) << c.bytes;
  }
  // The measure a caller gives.
  EXPECT_EQ(Kez2ReadAhead::plan(4096, false, 1).workers, handing(7));
  EXPECT_EQ(Kez2ReadAhead::plan(4096, true, 1).workers, using_them(8));
}

// Under a limit on the address space, no more workers than its free room
// holds: none when there is room for fewer than two.
void planUnderALimit(size_t room, bool using_records) {
  test_address_space::limitAddressSpace(room);
  std::_Exit(static_cast<int>(Kez2ReadAhead::plan(off_t(1) << 40, using_records).workers));
}

TEST(Kez2ReadAheadPlanTest, NoMoreWorkersThanTheFreeAddressSpaceHolds) {
  if (test_address_space::kSanitized) GTEST_SKIP() << test_address_space::kSanitizedReason;
  ThreadLimit limit("8");
  if (THREAD_COUNT::allowed() < 3) GTEST_SKIP() << "no read-ahead with fewer than three threads";
  for (bool using_records : {false, true}) {
    EXPECT_EXIT(planUnderALimit(size_t(8) << 20, using_records), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(planUnderALimit(size_t(128) << 20, using_records),
                ::testing::ExitedWithCode(static_cast<int>(
                    Kez2ReadAhead::plan(off_t(1) << 40, using_records).workers)),
                "");
  }
}

// The read-ahead on its own: its memory stays within the budget whatever the
// lines, a line longer than the budget being read alone and a line over
// the limit never held.
class Kez2ReadAheadMemoryThreadedTest : public ScratchDirTest {
 protected:
  struct Read {
    std::vector<Kez2ReadAhead::Item::Kind> kinds;
    size_t peak = 0;
  };
  Read readAll(const std::string& content, size_t lineLimit) {
    writeFile(path("lines.tab"), content);
    Kez2ReadAhead::Settings settings;
    settings.descriptor = open(path("lines.tab").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(settings.descriptor, 0);
    settings.line_limit = lineLimit;
    settings.workers = 4;
    settings.block_bytes = 4096;
    settings.budget_bytes = 16384;
    Read read;
    Kez2ReadAhead ahead(settings);
    for (;;) {
      Kez2ReadAhead::Item item = ahead.next();
      read.kinds.push_back(item.kind);
      if (item.kind != Kez2ReadAhead::Item::RECORD || !item.record->isValid()) break;
    }
    read.peak = ahead.peakInFlight();
    return read;
  }
};

TEST_F(Kez2ReadAheadMemoryThreadedTest, InFlightStaysWithinTheBudgetOrOneLine) {
  std::string wide;
  for (int n = 0; n < 20; ++n) {
    wide += "@[1&s#c1=" + std::string(100000, static_cast<char>('a' + n)) + "]\n";
    wide += records(0, 30);
  }
  wide += trailer(620);
  Read read = readAll(wide, 1000000);
  EXPECT_EQ(read.kinds.size(), 621u);
  EXPECT_EQ(read.kinds.back(), Kez2ReadAhead::Item::TRAILER);
  EXPECT_LE(read.peak, 100012u);

  // Over the limit: its length is found without holding it.
  read = readAll(records(0, 30) + std::string(5000000, 'o') + "\n" + records(30, 60), 1000000);
  EXPECT_EQ(read.kinds.size(), 31u);
  EXPECT_EQ(read.kinds.back(), Kez2ReadAhead::Item::TOO_LONG);
  EXPECT_LE(read.peak, 16384u);
}

}  // namespace
