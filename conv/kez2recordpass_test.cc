// A pass over the records (Kez2RecordPass) that the read-ahead's workers do
// the work of gives what the converter's thread alone gives: the same
// bytes in the same order, the same reports, counts and ends of the data,
// what the workers' passes gathered merged into the converter's; a record
// whose use throws on a worker used again where one thread uses it; a pass
// ended early going on where one thread goes on; the records beyond what a
// block's memory holds handed over whole.
#include "kez2recordpass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kez2base_testing.h"
#include "kez2output_buffer.h"
#include "kez2readahead.h"
#include "kez2recordloop.h"
#include "kez2recordtext.h"
#include "rosebase.h"
#include "rosetta.h"
#include "test_environment.h"

using kez2test::messages;
using kez2test::readFile;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

const char kHeader[] =
    "PLUV[9&i#app_id=12&i#basket=3&i#run=4&i#run_type=1&s#ver=1.0&i#nfields=3"
    "&R#f0=[5&s#nam=eid&s#ing=id&i#trt=11&i#ins=-1&i#arr=-1]"
    "&R#f1=[6&s#nam=1-0.0&s#ing=main&i#trt=41&i#fid=1&i#ins=0&i#arr=0]"
    "&R#f2=[6&s#nam=2-0.0&s#ing=main&i#trt=11&i#fid=2&i#ins=0&i#arr=0]]\n";

// Participant n's record line; twelve members every fifth record, in an
// order the sort changes, and no second field every seventh.
std::string record(int n) {
  std::string members = "&i#c0=" + std::to_string(n) + "&s#c1=text+of+" + std::to_string(n);
  int count = 2;
  if (n % 7 != 0) {
    members += "&i#c2=" + std::to_string(n * 3);
    ++count;
  }
  if (n % 5 == 0) {
    for (int j = 12; j >= 3; --j) members += "&i#c" + std::to_string(j) + "=" + std::to_string(j);
    count += 10;
  }
  return "@[" + std::to_string(count) + members + "]\n";
}

std::string records(int first, int last) {
  std::string lines;
  for (int n = first; n < last; ++n) lines += record(n);
  return lines;
}

std::string trailer(int count) { return "X[1&i#npids=" + std::to_string(count) + "]\n"; }

// What the pass's workers gathered: how many records, the largest id.
struct Counted : Kez2RecordPass::Gathered {
  int count = 0;
  int largest = 0;
};

struct Options {
  int stop_at = -1;   // the pass ends after this participant
  int throw_at = -1;  // using this participant throws (no gathering then)
  size_t pad = 0;     // bytes added to each record's line
  size_t columns = 0;  // the converter's selected columns
};

// Each record's line: its id, its placed members, and pad bytes; a pass of
// the converter's keeps its bytes in memory, and counts what reached it
// which way.
class EchoPass : public Kez2RecordPass {
 public:
  explicit EchoPass(const Options& options) : options_(options) {}

  std::unique_ptr<Kez2RecordPass> forWorker() const override {
    return std::make_unique<EchoPass>(options_);
  }

  bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) override {
    const int id = record.getInt("c0");
    if (id == options_.throw_at) throw std::runtime_error("cannot use " + std::to_string(id));
    out->put(std::to_string(id) + ":");
    for (size_t i = 0; i < options_.columns; ++i) {
      const ROSE_BASE* member = placed.member(i);
      out->put(member == nullptr ? std::string("-") : member->getString());
      out->put(',');
    }
    out->put(std::string(options_.pad, 'p'));
    out->put('\n');
    ++taken_here;
    // A pass that may throw gathers nothing; one that may end early only
    // what the same records gathered twice leave the same.
    if (options_.throw_at < 0) counted_.largest = std::max(counted_.largest, id);
    if (options_.throw_at < 0 && options_.stop_at < 0) ++counted_.count;
    return id != options_.stop_at;
  }
  std::string note(const ROSETTA& record) const override {
    return record.getInt("c0") == options_.stop_at ? "stop" : "";
  }

  Kez2OutputBuffer* output() override { return &bytes; }
  bool tookWorked(const std::string& note, int64_t start) override {
    ++taken_worked;
    EXPECT_LT(start, bytes.position());
    return note != "stop";
  }

  std::unique_ptr<Gathered> gathered() override {
    auto gathered = std::make_unique<Counted>(counted_);
    counted_ = Counted();
    return gathered;
  }
  void merge(Gathered& gathered) override {
    const Counted& counted = static_cast<const Counted&>(gathered);
    counted_.count += counted.count;
    counted_.largest = std::max(counted_.largest, counted.largest);
  }
  const Counted& counted() const { return counted_; }

  Kez2OutputBuffer bytes;
  int taken_here = 0;    // records used on this thread
  int taken_worked = 0;  // records whose bytes a worker made

 private:
  Options options_;
  Counted counted_;
};

// What one reading of a dataset through passes gave.
struct Outcome {
  std::string bytes;
  std::vector<int> used;  // per run of the loop
  std::string thrown;     // what the runs threw, in turn
  int counted = 0;
  int largest = 0;
  int read = 0;
  std::string printed;
  std::vector<std::string> messages;
  std::string log;
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> caveats;
  int taken_here = 0;
  int taken_worked = 0;

  bool operator==(const Outcome& o) const {
    return bytes == o.bytes && used == o.used && thrown == o.thrown && counted == o.counted &&
           largest == o.largest && read == o.read && printed == o.printed &&
           messages == o.messages && log == o.log && valid == o.valid && errors == o.errors &&
           caveats == o.caveats;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << o.bytes.size() << " bytes, read " << o.read << ", counted " << o.counted << ", largest "
      << o.largest << ", valid " << o.valid << ", thrown \"" << o.thrown << "\", used";
  for (int used : o.used) out << " " << used;
  out << "\nprinted: " << o.printed << "\nlog: " << o.log;
  for (const std::string& e : o.errors) out << "\nerror: " << e;
  for (const std::string& c : o.caveats) out << "\ncaveat: " << c;
  return out;
}

class Kez2RecordPassThreadedTest : public kez2test::ReadAheadTest {
 protected:
  // Runs the loop with the pass over the dataset runs times (each going on
  // where the one before ended), rewinding between groups as rewinds says
  // (a rewind after that many runs), with the thread limit given.
  Outcome read(const std::string& content, const char* threads, const Options& options,
               int runs = 1, std::vector<int> rewinds = {}) {
    ThreadLimit limit(threads);
    writeFile(path("data.tab"), content);
    messages().clear();
    Outcome outcome;
    testing::internal::CaptureStdout();
    {
      TestConverter converter;
      EXPECT_TRUE(converter.openInput(path("data.tab")));
      EXPECT_TRUE(converter.openLog(path("run.log")));
      EXPECT_EQ(converter.initHead(), "");
      Options withColumns = options;
      withColumns.columns = converter.getColumns().size();
      EXPECT_EQ(withColumns.columns, 3u);
      EchoPass pass(withColumns);
      Kez2RecordLoop loop(converter);
      for (int run = 0; run < runs; ++run) {
        if (std::find(rewinds.begin(), rewinds.end(), run) != rewinds.end()) {
          EXPECT_TRUE(converter.rewind());
        }
        try {
          outcome.used.push_back(loop.run(pass));
        } catch (const std::runtime_error& error) {
          outcome.thrown += std::string(error.what()) + ";";
        }
      }
      outcome.bytes.assign(pass.bytes.bytes(), pass.bytes.gathered());
      outcome.counted = pass.counted().count;
      outcome.largest = pass.counted().largest;
      outcome.taken_here = pass.taken_here;
      outcome.taken_worked = pass.taken_worked;
      outcome.read = converter.getNDataRead();
      outcome.valid = converter.isValid();
      outcome.errors = *converter.getErrorsPtr();
      outcome.caveats = *converter.getCaveatsPtr();
      converter.closeLog();
    }
    outcome.printed = testing::internal::GetCapturedStdout();
    outcome.messages = messages();
    outcome.log = readFile(path("run.log"));
    return outcome;
  }

  // On one thread and on workers the outcome is the same, and the workers
  // made some records' bytes.
  Outcome expectSamePaths(const std::string& content, const Options& options = Options(),
                          int runs = 1, std::vector<int> rewinds = {}) {
    const Outcome alone = read(content, "1", options, runs, rewinds);
    EXPECT_EQ(alone.taken_worked, 0);
    for (const char* threads : {"8", "3"}) {
      const Outcome ahead = read(content, threads, options, runs, rewinds);
      EXPECT_GT(ahead.taken_worked, 0) << threads << " threads";
      EXPECT_EQ(ahead, alone) << threads << " threads";
      last_ahead_ = ahead;
    }
    return alone;
  }

  Outcome last_ahead_;
};

TEST_F(Kez2RecordPassThreadedTest, TheBytesCountsAndEndsAreThoseOfOneThread) {
  struct Case {
    const char* name;
    std::string body;
    int read;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"complete", records(1, 3000) + trailer(2999), 2999, true},
      {"trailer count differs", records(1, 3000) + trailer(5), 2999, true},
      {"no trailer", records(1, 3000), 2999, true},
      {"record that does not parse",
       records(1, 2000) + "@[2&i#c0=2000&i#c2=two]\n" + records(2001, 3000), 1999, false},
      {"escapes that warn",
       records(1, 2000) + "@[2&i#c0=2000&s#c1=a%01b+c]\n" + records(2001, 3000), 2999, true},
      {"garbage after the trailer", records(1, 2000) + trailer(1999) + "@[zz\n" + records(1, 50),
       1999, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = expectSamePaths(kHeader + c.body);
    EXPECT_EQ(outcome.read, c.read);
    EXPECT_EQ(outcome.valid, c.valid);
    // What every record's use gathered, wherever it was used.
    EXPECT_EQ(last_ahead_.counted, c.read);
    EXPECT_EQ(outcome.counted, c.read);
  }
}

// A use that throws on a worker is done again on the converter's thread,
// which throws there; the next run goes on with the record after it.
TEST_F(Kez2RecordPassThreadedTest, AUseThatThrowsThrowsWhereItDoesOnOneThread) {
  Options options;
  options.throw_at = 1500;
  const Outcome outcome = expectSamePaths(kHeader + records(1, 3000) + trailer(2999), options, 2);
  EXPECT_EQ(outcome.thrown, "cannot use 1500;");
  EXPECT_EQ(outcome.used, std::vector<int>{1499});
  EXPECT_EQ(outcome.read, 2998);
}

// A pass that ends early goes on, in the next run, with the record after
// the last one it took; after a rewind, with the first.
TEST_F(Kez2RecordPassThreadedTest, APassEndedEarlyGoesOnWhereOneThreadGoesOn) {
  Options options;
  options.stop_at = 1200;
  const Outcome outcome =
      expectSamePaths(kHeader + records(1, 3000) + trailer(2999), options, 4, {2});
  EXPECT_EQ(outcome.used, (std::vector<int>{1200, 1799, 1200, 1799}));
  EXPECT_EQ(outcome.largest, 2999);
}

// Records whose bytes overflow what a block holds on a worker are handed
// over whole, for the converter's pass to use, in their place.
TEST_F(Kez2RecordPassThreadedTest, RecordsBeyondWhatABlockHoldsAreUsedByTheConverter) {
  Options options;
  options.pad = Kez2ReadAhead::kOutputPerBlock / 5;
  const Outcome outcome = expectSamePaths(kHeader + records(1, 150) + trailer(149), options);
  EXPECT_EQ(outcome.read, 149);
  EXPECT_GT(last_ahead_.taken_here, 0);
}

}  // namespace
