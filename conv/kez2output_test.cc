// The writer base and the fixed-width writer: the collapsing of texts, the
// forms of values, the stage machine, the files they create through the
// run's staged outputs, and the slots of a fixed-width line.
#include "kez2output.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2fixedformat.h"
#include "kez2recordtext.h"
#include "kez2staged.h"
#include "rosetta.h"
#include "test_temp_dir.h"
#include "xtime.h"

namespace {

// A fixed-width writer whose output can be read back once closed.
class OpenWriter : public Kez2FixedFormat {
 public:
  using Kez2FixedFormat::Kez2FixedFormat;
  using Kez2Output::closeFile;
  using Kez2Output::put;
  using Kez2Output::tell;
  using Kez2Output::writeLabelText;
};

// Only the key, name, type and width vary between tests; the other constructor arguments stay at
// the values shown.
Kez2Field fieldOf(const std::string& key, int type, uint64_t width, const std::string& nam = "x") {
  return Kez2Field(key, nam, "", type, 0, 0, 1, width);
}

// Each test gets its own scratch directory, so the names of staged and published files cannot
// clash between tests.
class Kez2OutputTest : public ::testing::Test {
 protected:
  // What `write` puts into a new file, read back once published.
  template <typename Write>
  std::string written(Write write) {
    // The output set lives outside the inner block so that the writer is closed and destroyed
    // before publishAll() moves its staged file under its final name.
    Kez2OutputSet outputs;
    {
      // The base path has no extension; createFile(".txt") appends one, so the text is read back
      // from out.txt.
      OpenWriter writer(scratch_.path("out"), outputs);
      writer.createFile(".txt");
      write(writer);
      writer.closeFile();
    }
    EXPECT_EQ(outputs.publishAll(), "");
    return scratch_.get("out.txt");
  }

  TestTempDir scratch_{"kez2output"};
};

// Each case writes one text through writeString() with its escape set, drop set and mark. For "
// a\t\nb " the leading and trailing runs vanish and the inner run of tab and newline becomes one
// blank: "a b".
TEST_F(Kez2OutputTest, WriteStringCollapsesSeparatorsDropsAndEscapes) {
  struct Case {
    const char* text;
    const char* escape;
    const char* drop;
    const char* written;
    // The mark defaults to a backslash; the last case passes a quote, so an escaped quote comes
    // out doubled.
    char mark = '\\';
  } cases[] = {
      {"  a\t\nb ", nullptr, nullptr, "a b"},
      {"a\xc3\xbc" "b", nullptr, nullptr, "a b"},   // non-ASCII bytes count as separators
      {"a \"b", nullptr, "\"", "a b"},
      {"a\" b", nullptr, "\"", "a b"},            // a dropped byte does not end a run
      {"O'Brien", "'", nullptr, "O\\'Brien"},
      {"Says \"yes\" & more", nullptr, "&\"'", "Says yes more"},
      {"", nullptr, nullptr, ""},
      {" \t\x01\x7f", nullptr, nullptr, "\x7f"},   // DEL is above 32
      {"\"\"", nullptr, "\"", ""},
      {"x \\", "\\", nullptr, "x \\\\"},
      {"a\"b \"\"", "\"", nullptr, "a\"\"b \"\"\"\"", '"'},  // quotes doubled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t count = 0;
    std::string text = written([&](OpenWriter& writer) {
      count = writer.writeString(c.text, c.escape, c.drop, c.mark);
    });
    EXPECT_EQ(text, c.written);
    // The returned count must match the bytes that actually reached the file.
    EXPECT_EQ(count, text.size());
  }
}

// Labels inside a script's quotes: what could end them is left out (before
// a sigil is looked at), a macro call gets a blank after its sigil.
TEST_F(Kez2OutputTest, LabelTextsLoseQuotesAndMacroCalls) {
  // drop is applied before the sigil is looked at, and alsoBefore names further bytes after a
  // sigil that also get a blank put between them; an empty string adds none.
  struct Case {
    const char* text;
    const char* drop;
    char sigil;
    const char* alsoBefore;
    const char* written;
  } cases[] = {
      {"Says \"yes\" & %sysexec(x) 50% %'name", "&\"'", '%', "", "Says yes % sysexec(x) 50% % name"},
      {"$HOME ${x} `pwd' $1 $ $", "\"'`", '$', "{", "$ HOME $ {x} pwd $1 $ $"},
      {"it's \t  a\\", "\"'`", '$', "{", "its a\\"},
      {"$_x%{y}", "\"", '%', "", "$_x%{y}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = written([&](OpenWriter& writer) {
      // writeLabelText() returns the number of bytes it wrote, checked against the length of the
      // expected text.
      EXPECT_EQ(writer.writeLabelText(c.text, c.drop, c.sigil, c.alsoBefore),
                std::string(c.written).size());
    });
    EXPECT_EQ(text, c.written);
  }
}

// plain holds for any decimal form without surrounding blanks, fractions and exponents included;
// whole needs an integer within int that strtol reads to the end, so leading blanks pass but
// trailing ones fail.
TEST_F(Kez2OutputTest, CodesThatAreNumbersAndWholeNumbers) {
  struct Case {
    const char* code;
    bool plain;
    bool whole;
    int value;
  } cases[] = {
      {"0", true, true, 0},
      {"-3", true, true, -3},
      {"+7", true, true, 7},
      {"007", true, true, 7},
      {" \t12", false, true, 12},  // white space before, as strtol reads it
      {"2147483647", true, true, 2147483647},
      {"-2147483647", true, true, -2147483647},
      {"-2147483648", true, false, 0},  // beyond Stata's labels and R's integers
      {"2147483648", true, false, 0},
      {"99999999999999999999", true, false, 0},
      {"2.5", true, false, 0},
      {"1e3", true, false, 0},
      {".5", true, false, 0},
      {"12 ", false, false, 0},
      {"1;run;", false, false, 0},
      {"", false, false, 0},
      {"-", false, false, 0},
      {"0x1A", false, false, 0},
      {"e5", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Kez2Output::isPlainNumber(c.code), c.plain);
    // The sentinel is compared only when the code is whole, so a failed parse may leave value as
    // it stands.
    int value = -99;
    EXPECT_EQ(Kez2Output::isWholeNumber(c.code, &value), c.whole);
    if (c.whole) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(Kez2OutputTest, ValuesByTheirTreeType) {
  // One record holding a member of each tree type, with a nested record in h; each case writes a
  // single member on its own.
  ROSETTA record(
      "[8&i#a=-12&l#b=10000000000&r#c=0.125&s#d=x++y&d#e=2010-01-05&t#f=2010-01-05T09:05:30"
      "&b#g=T&R#h=[1&i#x=1]]");
  struct Case {
    const char* member;
    const char* fixed;  // Kez2FixedFormat: dates as 05Jan2010
  } cases[] = {{"a", "-12"},       {"b", "10000000000"},        {"c", "0.125"},
               {"d", "x y"},       {"e", "05Jan2010"},          {"f", "05Jan2010 09:05:30"},
               {"g", "T"},         {"h", "[1&i#x=1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    uint64_t count = 0;
    EXPECT_EQ(written([&](OpenWriter& writer) {
                count = writer.writeValue(record.pointerRoseBase(c.member));
              }),
              c.fixed);
    EXPECT_EQ(count, std::string(c.fixed).size());
  }
  // A null value writes nothing and counts 0.
  EXPECT_EQ(written([](OpenWriter& writer) { EXPECT_EQ(writer.writeValue(nullptr), 0u); }), "");
}

// The base's own forms, which the fixed-width writer's date form replaces
// also inside a date-time.
TEST_F(Kez2OutputTest, DefaultDateAndTimeForms) {
  // The base's forms throughout; the lines are no matter here.
  class PlainWriter : public Kez2Output {
   public:
    using Kez2Output::Kez2Output;
    using Kez2Output::closeFile;
    using Kez2Output::put;
    // writeText() collapses as writeString() does, without escaping or dropping anything, so the
    // dates reach the file unchanged.
    uint64_t writeText(const std::string& s) override { return writeString(s, nullptr, nullptr); }
    using Kez2Output::addRecord;
    // Only the date and time forms are exercised here, so records are ignored.
    void addRecord(const ROSETTA&, const Kez2RecordText*) override {}
  };
  Kez2OutputSet outputs;
  uint64_t count = 0;
  {
    PlainWriter writer(scratch_.path("out"), outputs);
    writer.createFile(".txt");
    count = writer.writeDateTime(XTIME(2010, 1, 5, 9, 5, 30));
    writer.put('|');
    writer.writeTime(XTIME(2010, 1, 5, 23, 59, 1));
    writer.closeFile();
  }
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(scratch_.get("out.txt"), "2010-01-05 09:05:30|23:59:01");
  // 19 is the length of "2010-01-05 09:05:30": ten for the date, one blank, eight for the time. It
  // covers only the date-time; the bar and the time are not counted.
  EXPECT_EQ(count, 19u);
}

TEST_F(Kez2OutputTest, StagesGuardTheOrderOfTheSteps) {
  // Returns the text of a std::logic_error, or "no failure" when the step returns; any other
  // exception passes through and fails the test.
  auto failure = [](auto step) {
    try {
      step();
    } catch (const std::logic_error& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  Kez2OutputSet outputs;
  ROSETTA record("[1&i#c0=1]");
  OpenWriter writer(scratch_.path("out"), outputs);
  // Before a field is added and start() is called, every later step is refused with its own text,
  // and no file path is reported.
  EXPECT_EQ(failure([&] { writer.start(); }), "Not ready to start");
  EXPECT_EQ(failure([&] { writer.addRecord(record); }), "No data file created");
  EXPECT_EQ(failure([&] { writer.finish(); }), "No output file created");
  EXPECT_EQ(failure([&] { writer.getEncoding(9); }), "No encoding file");
  EXPECT_EQ(writer.getCurrentPath(), "");

  // The order the stages require: fields, start() (stage 1), createFile(), addRecord() (stage 2),
  // finish() (stage 3). Once finished, a further record is refused.
  writer.addField(fieldOf("c0", 11, 1));
  writer.start();
  EXPECT_EQ(writer.getStage(), 1);
  EXPECT_EQ(failure([&] { writer.start(); }), "Not ready to start");
  EXPECT_EQ(failure([&] { writer.addRecord(record); }), "Output file not open");
  EXPECT_EQ(failure([&] { writer.finish(); }), "No output file created");
  writer.createFile(".sd2");
  writer.addRecord(record);
  EXPECT_EQ(writer.getStage(), 2);
  writer.finish();
  EXPECT_EQ(writer.getStage(), 3);
  EXPECT_EQ(failure([&] { writer.addRecord(record); }), "Output file closed");
}

TEST_F(Kez2OutputTest, FilesAreStagedUntilTheRunPublishesThem) {
  Kez2OutputSet outputs;
  {
    OpenWriter writer(scratch_.path("out"), outputs);
    EXPECT_EQ(writer.createFile(".sd2"), scratch_.path("out.sd2"));
    writer.put("data");
    // The next file closes the one before.
    EXPECT_EQ(writer.createFile(".sas"), scratch_.path("out.sas"));
    writer.put("program");
    // tell() counts only the current file: "program" is 7 bytes, and the 4 bytes of "data" went to
    // the .sd2 file.
    EXPECT_EQ(writer.tell(), 7);
    // Until publishing, every entry in the directory is a staged temporary whose name contains
    // ".tmp".
    for (const std::string& name : scratch_.entries()) EXPECT_NE(name.find(".tmp"), std::string::npos);
  }
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"out.sas", "out.sd2"}));
  EXPECT_EQ(scratch_.get("out.sd2"), "data");
  EXPECT_EQ(scratch_.get("out.sas"), "program");
}

TEST_F(Kez2OutputTest, AFileThatCannotBeCreatedOrWouldReplaceTheInput) {
  Kez2OutputSet outputs;
  scratch_.put("in.sd2", "input");
  outputs.protect(scratch_.path("in.sd2"));
  // One base would replace the protected input and one lies in a missing folder; createFile() must
  // throw for both, and the refusal text is added only for the input.
  for (const std::string& base : {scratch_.path("in"), scratch_.path("nodir/out")}) {
    OpenWriter writer(base, outputs);
    try {
      writer.createFile(".sd2");
      ADD_FAILURE() << base;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "FAILURE, unable to create " + base + ".sd2" +
                    (base == scratch_.path("in") ? Kez2OutputSet::kReplacesInput : ""));
    }
  }
  // The refused create left the protected input's contents intact.
  EXPECT_EQ(scratch_.get("in.sd2"), "input");
}

// Writes lines past a file-size limit, then closes: exits 0 when the line
// that sent the buffer out (a value longer than the buffer) and the close
// failed with the messages that name the record and the file; or, for
// lines that stay in the buffer, the close alone.
void writePastTheSizeLimit(const std::string& base, bool pastTheBuffer) {
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
  // process, so the buffer sees it as a failed write.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  Kez2OutputSet outputs;
  OpenWriter writer(base, outputs);
  // Both texts exceed the 100-byte limit. One longer than kBytes makes addRecord() send the buffer
  // to the file, so the record's own step fails; 150 bytes stay gathered, so only the close fails.
  const size_t text = pastTheBuffer ? Kez2OutputBuffer::kBytes + 150 : 150;
  writer.addField(fieldOf("c0", 11, 7, "eid"));
  writer.addField(fieldOf("c1", 41, text, "text"));
  writer.start();
  writer.createFile(".sd2");
  ROSETTA record("[2&i#c0=1000001&s#c1=" + std::string(text, 'x') + "]");
  std::string line = Kez2Output::runStep([&] { writer.addRecord(record); });
  // Creating the next file closes the .sd2, and the flush failure surfaces there, naming that
  // file.
  std::string close = Kez2Output::runStep([&] { writer.createFile(".sas"); });
  std::_Exit(line == (pastTheBuffer ? "Error writing 1000001[s_text]" : "") &&
                     close == "Error writing to " + base + ".sd2"
                 ? 0
                 : 1);
}

// EXPECT_EXIT runs each case in a child process, so the size limit and the ignored signal never
// reach the test process.
TEST_F(Kez2OutputTest, WriteAndCloseFailuresNameTheRecordAndTheFile) {
  for (bool pastTheBuffer : {true, false}) {
    SCOPED_TRACE(pastTheBuffer);
    EXPECT_EXIT(writePastTheSizeLimit(scratch_.path("out"), pastTheBuffer),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Kez2OutputTest, RunStepGivesTheTextOfWhatAStepThrows) {
  EXPECT_EQ(Kez2Output::runStep([] {}), "");
  EXPECT_EQ(Kez2Output::runStep([] { throw std::string("text"); }), "text");
  EXPECT_EQ(Kez2Output::runStep([] { throw std::logic_error("logic"); }), "logic");
  EXPECT_EQ(Kez2Output::runStep([] { throw std::runtime_error("runtime"); }), "runtime");
  // bad_alloc is turned into a fixed text instead of its what().
  EXPECT_EQ(Kez2Output::runStep([] { throw std::bad_alloc(); }), "out of memory");
  // An empty text cannot be taken for success.
  EXPECT_EQ(Kez2Output::runStep([] { throw std::string(); }),
            "Internal error - uncaught exception");
  // An exception that is neither a string nor a standard exception is rethrown, not turned into
  // text.
  EXPECT_THROW(Kez2Output::runStep([] { throw 5; }), int);
}

TEST_F(Kez2OutputTest, ScriptHelpers) {
  EXPECT_EQ(Kez2Output::commentSafe("a*/b*/"), "a* /b* /");
  EXPECT_EQ(Kez2Output::commentSafe("/* **/ */*/"), "/* ** / * /* /");
  EXPECT_EQ(Kez2Output::commentSafe("plain.sas"), "plain.sas");
  Kez2OutputSet outputs;
  OpenWriter writer("out", outputs);
  // Without a converter there is no working directory to put before it.
  EXPECT_EQ(writer.pathForScript("out.sd2"), "out.sd2");
  EXPECT_EQ(writer.pathForScript("/abs/out.sd2"), "/abs/out.sd2");
  XDATE today;
  // The expected text is built from XDATE the same way, so the test holds on any day.
  EXPECT_EQ(Kez2Output::todayText(), std::to_string(today.getDay()) + " " +
                                         today.getMonthAbbrev() + " " +
                                         std::to_string(today.getYear()));
}

TEST_F(Kez2OutputTest, FixedWidthSlots) {
  Kez2OutputSet outputs;
  OpenWriter writer(scratch_.path("out"), outputs);
  writer.addField(fieldOf("c0", 11, 3, "a"));
  // Each slot takes its width plus one separating blank: width 3 gives 4. Adding 1+1 and 12+1
  // makes 19.
  EXPECT_EQ(writer.getRecordLength(), 4u);
  writer.addField(fieldOf("c1", 41, 1, "b"));
  writer.addField(fieldOf("c2", 31, 12, "c"));
  EXPECT_EQ(writer.getRecordLength(), 4u + 2u + 13u);
  writer.start();
  writer.createFile(".sd2");
  writer.addRecord(ROSETTA("[3&i#c0=12&s#c1=x&r#c2=1.5]"));
  writer.addRecord(ROSETTA("[1&s#c1=y]"));
  // A record with no values still writes a full line of blanks, 19 of them.
  writer.addRecord(ROSETTA("[0]"));
  try {
    // c5 is not a field; c0's 12345 is five bytes in a three-byte slot, so the write throws. The
    // file still ends with the 12345 and no newline, as the expected text shows.
    writer.addRecord(ROSETTA("[2&i#c5=7&i#c0=12345]"));
    ADD_FAILURE() << "a value longer than its slot was written";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Error writing 7[n_a]");
  }
  writer.closeFile();
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(scratch_.get("out.sd2"),
            "12  x 1.5          \n"
            "    y              \n"
            "                   \n"
            "12345");
}

TEST_F(Kez2OutputTest, FixedWidthLinesFromAPlacedRecord) {
  std::vector<KEZ2BASE_COLUMN> columns(2);
  columns[0].index = 4;
  columns[0].key = "c4";
  columns[0].trt = 51;
  columns[1].index = 9;
  columns[1].key = "c9";
  columns[1].trt = 61;
  // The placed record must be loaded with the record before addRecord() receives both.
  Kez2RecordText placed(columns);
  ROSETTA record("[2&t#c9=2010-01-05T09:05:30&d#c4=2010-01-05]");
  placed.load(&record);

  Kez2OutputSet outputs;
  {
    OpenWriter writer(scratch_.path("out"), outputs);
    // Fields are added c9 first, and the line follows that order: the date-time, then the date,
    // each in the fixed-width form with a trailing blank.
    writer.addField(Kez2Field(columns[1], 1));
    writer.addField(Kez2Field(columns[0], 0));
    writer.start();
    writer.createFile(".sd2");
    writer.addRecord(record, &placed);
    writer.closeFile();
  }
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(scratch_.get("out.sd2"), "05Jan2010 09:05:30 05Jan2010 \n");
}

}  // namespace
