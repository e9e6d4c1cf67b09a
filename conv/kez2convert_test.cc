// The conversion driver with formats that write, fail, throw or refuse the
// columns on purpose: what is published, what the log closes with, and how
// the run ends.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2base.h"
#include "kez2base_testing.h"
#include "rosetta.h"

using kez2test::dataPath;
using kez2test::fileExists;
using kez2test::messages;
using kez2test::readFile;
using kez2test::writeFile;

namespace {

enum class Ending { kSuccess, kFailureText, kThrow, kTreeError };

// ScriptedFormat: a format that stages two outputs, base + ".raw" and base + ".do", each holding
// "partial". It reads and deletes every record, adds two caveats, then ends as its Ending says.
// With refuseColumns, checkHeaders makes the dataset invalid, so initInput returns "Dataset
// headers invalid" and convert exits with status 1.
class ScriptedFormat : public KEZ2BASE {
 public:
  explicit ScriptedFormat(Ending ending, bool refuseColumns = false)
      : ending_(ending), refuse_columns_(refuseColumns) {
    // The messages are collected so that the tests can check the last one convert sends.
    setMessageCallback(kez2test::collectMessage);
  }
  void checkHeaders() override {
    if (refuse_columns_) setInvalid("columns refused");
  }
  std::string convertFormat(std::string base) override {
    // The outputs are staged before any record is read, so a run that fails or throws has files to
    // discard; the entries checks show whether they were published or discarded.
    for (const char* suffix : {".raw", ".do"}) {
      StagedFile* file = outputs.create(base + suffix);
      if (file == nullptr) return "cannot stage";
      std::fputs("partial", file->stream());
    }
    counterStart();
    // Every record is read and counted, so the closing message reads "4/4 data rows processed" for
    // this dataset.
    while (ROSETTA* record = getInputData()) {
      delete record;
      counterIncrement();
    }
    // Two caveats give the log's "2 warning messages were generated." followed by one "* " line
    // for each.
    setCaveat("first caveat");
    setCaveat("second caveat");
    switch (ending_) {
      case Ending::kFailureText:
        return "format failed";
      case Ending::kThrow:
        throw std::runtime_error("writer broke");
      case Ending::kTreeError:
        // Invalid with an empty result: convert discards the outputs because isValid is false, and
        // endingLine gives the count of validity errors rather than an output failure.
        setInvalid("tree error during the run");
        return "";
      default:
        return "";
    }
  }

 private:
  Ending ending_;
  bool refuse_columns_;
};

class Kez2ConvertTest : public kez2test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    writeFile(path("data.tab"), readFile(dataPath("conv_dataset.tab")));
  }
};

// Cases whose input is long enough to be read ahead on worker threads.
using Kez2ConvertThreadedTest = Kez2ConvertTest;

TEST_F(Kez2ConvertThreadedTest, ASuccessfulRunPublishesEveryFileAndClosesTheLog) {
  ScriptedFormat format(Ending::kSuccess);
  // With an empty output base, the files take the dataset's base "data", as the listed entries
  // show.
  EXPECT_EQ(format.convert("data.tab", ""), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"data.do", "data.log", "data.raw", "data.tab",
                                                 "fields.kez"}));
  EXPECT_EQ(readFile(path("data.raw")), "partial");
  std::string log = readFile(path("data.log"));
  // A valid run with an empty result has an empty ending line, which closeLogWith does not write,
  // so the caveats are the log's last lines.
  std::string ending = "\n2 warning messages were generated.\n* first caveat\n* second caveat";
  ASSERT_GE(log.size(), ending.size());
  EXPECT_EQ(log.substr(log.size() - ending.size()), ending);
  EXPECT_EQ(messages().back(), "4/4 data rows processed");
}

TEST_F(Kez2ConvertThreadedTest, OutputBaseNamesTheFilesButNotTheLog) {
  ScriptedFormat format(Ending::kSuccess);
  // "result" names the data outputs, while the log keeps the input's base.
  EXPECT_EQ(format.convert("data.tab", "result"), "");
  EXPECT_TRUE(fileExists(path("result.raw")));
  EXPECT_TRUE(fileExists(path("result.do")));
  EXPECT_TRUE(fileExists(path("data.log")));
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(Kez2ConvertThreadedTest, AFailedFormatLeavesNoOutputAndALogThatSaysWhy) {
  for (Ending ending : {Ending::kFailureText, Ending::kTreeError}) {
    ScriptedFormat format(ending);
    std::string result = format.convert("data.tab", "");
    // kTreeError returns no text, so convert's result is empty, yet the converter is invalid.
    EXPECT_EQ(result, ending == Ending::kFailureText ? "format failed" : "");
    EXPECT_EQ(format.isValid(), ending != Ending::kTreeError);
    EXPECT_EQ(entries(), (std::vector<std::string>{"data.log", "data.tab", "fields.kez"}));
    // The log is complete all the same, and ends as the run does.
    std::string log = readFile(path("data.log"));
    // For the tree error, closeLogWith writes each recorded validity error before the ending line,
    // so the error falls between the caveats and the summary.
    std::string last = ending == Ending::kFailureText
                           ? "\n* second caveat\nOutput failure: format failed"
                           : "\n* second caveat\nValidity error: tree error during the run"
                             "\nConversion terminated due to 1 validity errors.";
    EXPECT_TRUE(endsWith(log, last)) << log;
    // endingLine alone yields the log's last line, the text after its final newline.
    EXPECT_EQ(format.endingLine(result), last.substr(last.rfind('\n') + 1));
  }
}

TEST_F(Kez2ConvertThreadedTest, AnExceptionLeavesConvertAndNoOutput) {
  ScriptedFormat format(Ending::kThrow);
  // convert stops the read-ahead, discards the staged outputs and rethrows; endLog is not reached,
  // so the log stays open.
  EXPECT_THROW(format.convert("data.tab", ""), std::runtime_error);
  EXPECT_EQ(entries(), (std::vector<std::string>{"data.log", "data.tab", "fields.kez"}));
  // The caller ends the log that the exception left open.
  format.endLog("uncaught");
  EXPECT_TRUE(endsWith(readFile(path("data.log")), "\nOutput failure: uncaught"));
  // The converter is still valid after the throw, so an empty result gives no ending line.
  EXPECT_EQ(format.endingLine(""), "");
}

TEST_F(Kez2ConvertTest, RefusedColumnsEndTheProcessWithStatusOne) {
  // EXPECT_EXIT runs the block in a child process; _Exit(0) would report status 0 if convert
  // returned, so only convert's exit(1) on refused columns passes.
  EXPECT_EXIT(
      {
        ScriptedFormat format(Ending::kSuccess, true);
        format.convert("data.tab", "");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"data.log", "data.tab", "fields.kez"}));
  // The process ends before the timing line is logged, and convertFormat is never reached, so
  // nothing is staged.
  EXPECT_EQ(readFile(path("data.log")).find("Time required"), std::string::npos);
}

TEST_F(Kez2ConvertThreadedTest, InitInputLogsTheHeaderFacts) {
  ScriptedFormat format(Ending::kSuccess);
  EXPECT_EQ(format.convert("data.tab", ""), "");
  std::string log = readFile(path("data.log"));
  // initInput's lines follow "PLUV header processed" directly and come before "Time required",
  // because this format logs nothing; the values are those of the stored dataset's header.
  EXPECT_NE(log.find("\nPLUV header processed\nVersion: 2.1\nApplication 12345, Basket 2001,"
                     " Run 77, type=0\nNumber of data columns 12\nTime required: "),
            std::string::npos)
      << log;
}

}  // namespace
