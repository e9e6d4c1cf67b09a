// Reading the records: the sample dataset, skipped and indented lines, the
// trailer and its count, malformed and over-long lines, rewinding.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "kez2base.h"
#include "kez2base_testing.h"
#include "rosetta.h"
#include "xtime.h"

using kez2test::dataPath;
using kez2test::readFile;
using kez2test::ScratchDirTest;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

// A converter that leaves its input open when it goes, as a failed run
// may; its input reads through the converter's own buffer.
class BufferedInputConverter : public KEZ2BASE {
 public:
  void checkHeaders() override {}
  std::string convertFormat(std::string) override { return ""; }
  bool openInput(const std::string& path) {
    input_file = std::fopen(path.c_str(), "r");
    if (input_file != nullptr) bufferInput();
    return input_file != nullptr;
  }
  int inputDescriptor() const { return fileno(input_file); }
  int drain() { return kez2test::drainRecords(this); }
};

const char kHeader[] =
    "PLUV[7&i#app_id=12&i#basket=3&i#run=4&i#run_type=1&s#ver=1.0&i#nfields=1"
    "&R#f0=[5&s#nam=eid&s#ing=id&i#trt=11&i#ins=-1&i#arr=-1]]\n";

class Kez2ReaderTest : public ScratchDirTest {
 protected:
  // A converter reading the header and then the given lines; the log goes
  // to run.log.
  std::unique_ptr<TestConverter> open(const std::string& body, bool withHeader = true) {
    writeFile(path("data.tab"), (withHeader ? std::string(kHeader) : "") + body);
    auto converter = std::make_unique<TestConverter>();
    EXPECT_TRUE(converter->openInput(path("data.tab")));
    EXPECT_TRUE(converter->openLog(path("run.log")));
    if (withHeader) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(converter->initHead(), "");
      testing::internal::GetCapturedStdout();
    }
    return converter;
  }
  // A converter reading lines of up to 63 bytes (newline included), no header.
  std::unique_ptr<TestConverter> openLimited(const std::string& content) {
    auto converter = open(content, false);
    converter->max_linesize = 64;
    return converter;
  }
  std::string log(TestConverter* converter) {
    converter->closeLog();
    return readFile(path("run.log"));
  }
  // The c0 values of the remaining records, in order.
  std::vector<int> ids(TestConverter* converter) {
    std::vector<int> values;
    testing::internal::CaptureStdout();
    while (ROSETTA* record = converter->getInputData()) {
      values.push_back(record->getIntDefault("c0", -1));
      delete record;
    }
    printed_ = testing::internal::GetCapturedStdout();
    return values;
  }
  std::string printed_;
};

// Cases whose input is long enough to be read ahead on worker threads.
using Kez2ReaderThreadedTest = Kez2ReaderTest;

TEST_F(Kez2ReaderThreadedTest, TheSampleDatasetRecords) {
  TestConverter converter;
  ASSERT_TRUE(converter.openInput(dataPath("sample_dataset.tab")));
  testing::internal::CaptureStdout();
  ASSERT_EQ(converter.initHead(), "");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(converter.rewind());  // as the driver does before the format runs

  std::unique_ptr<ROSETTA> first(converter.getInputData());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->count(), 10);
  EXPECT_EQ(first->getName(2), "c2");  // ten members keep their order
  EXPECT_EQ(first->getInt("c0"), 1000015);
  EXPECT_EQ(first->getInt("c2"), 1952);
  EXPECT_DOUBLE_EQ(first->getReal("c3"), 162.5);
  EXPECT_EQ(first->getType("c5"), 'd');
  EXPECT_EQ(first->getString("c5"), "2008-06-17");
  EXPECT_EQ(first->getType("c12"), 't');
  EXPECT_EQ(first->getString("c12"), "2008-06-17T10:31:05");
  EXPECT_EQ(first->getString("c11"), "Arrived late; asked for tea & biscuits");
  EXPECT_FALSE(first->exists("c10"));

  std::unique_ptr<ROSETTA> second(converter.getInputData());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->count(), 11);  // more than ten: sorted by name
  EXPECT_TRUE(second->isSorted());
  EXPECT_EQ(second->getName(1), "c1");
  EXPECT_EQ(second->getName(2), "c10");
  EXPECT_EQ(second->getName(3), "c12");
  EXPECT_EQ(second->getString("c10"), "C34.1");

  std::unique_ptr<ROSETTA> third(converter.getInputData());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->getString("c11"), "Said \"no\" to the second visit, 50% of forms done");
  EXPECT_EQ(third->getInt("c9"), -3);
  EXPECT_EQ(converter.drain(), 3);
  EXPECT_EQ(converter.getInputData(), nullptr);
  EXPECT_EQ(converter.ndata_expected, 6);
  EXPECT_TRUE(converter.isValid());
  EXPECT_FALSE(converter.hasCaveats());

  // A second pass reads the same records; the trailer is not counted again.
  ASSERT_TRUE(converter.rewind());
  EXPECT_EQ(converter.drain(), 6);
  EXPECT_TRUE(converter.isValid());
  EXPECT_FALSE(converter.hasCaveats());
}

// A format that places members by column gets a wide record in the order
// of its line; its nested trees are sorted as for every other format, so
// that their text does not depend on the format.
TEST_F(Kez2ReaderTest, RecordsForPlacingByColumnKeepTheirOrder) {
  const std::string line =
      "@[12&i#c0=7&i#c1=1&i#c2=2&i#c3=3&i#c4=4&i#c5=5&i#c6=6&i#c7=7&i#c8=8&i#c9=9&i#c10=10"
      "&R#c11=[2&i#z=1&i#a=2]]\n";
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName);
    auto converter = open(line + "X[1&i#npids=1]\n");
    converter->records_by_name = byName;
    std::unique_ptr<ROSETTA> record(converter->getInputData());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->isSorted(), byName);
    EXPECT_EQ(record->getName(2), byName ? "c10" : "c2");
    EXPECT_EQ(record->getString("c11"), "[2&i#a=2&i#z=1]");
    EXPECT_EQ(record->getInt("c10"), 10);
  }
}

// Through the converter's own buffer the input reads as it does without it,
// also after a rewind; a stream left open on that buffer is closed with the
// converter.
TEST_F(Kez2ReaderThreadedTest, ABufferedInputReadsTheSameAndGoesWithTheConverter) {
  auto converter = std::make_unique<BufferedInputConverter>();
  ASSERT_TRUE(converter->openInput(dataPath("sample_dataset.tab")));
  testing::internal::CaptureStdout();
  ASSERT_EQ(converter->initHead(), "");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(converter->drain(), 6);
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(converter->drain(), 6);
  EXPECT_TRUE(converter->isValid());
  const int descriptor = converter->inputDescriptor();
  converter.reset();
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
}

TEST_F(Kez2ReaderTest, LinesBetweenRecordsAndIndentedRecords) {
  auto converter = open(
      "@[1&i#c0=1]\n"
      "\n"
      "# a comment line\n"
      "  \t@[1&i#c0=2]\n"
      "@[1&i#c0=3] text after the tree\n"
      "\t\t\n"
      "@[1&i#c0=4]\n"
      "X[1&i#npids=4]\n");
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(printed_, "");
  EXPECT_TRUE(converter->isValid());
  EXPECT_FALSE(converter->hasCaveats());
  EXPECT_EQ(log(converter.get()), "");
}

TEST_F(Kez2ReaderTest, GetInputLineGivesTheMarkerAndTheTree) {
  auto converter = open("skipped\n @[1&i#c0=1]\nX[0]\n@ [0]\n");
  char type = 'z';
  char* text = converter->getInputLine(&type);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(type, '@');
  EXPECT_EQ(std::string(text), "[1&i#c0=1]\n");
  text = converter->getInputLine(&type);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(type, 'X');
  EXPECT_EQ(std::string(text), "[0]\n");
  EXPECT_EQ(converter->getInputLine(&type), nullptr);
  EXPECT_EQ(type, '@');
  EXPECT_EQ(converter->getInputLine(&type), nullptr);
  EXPECT_EQ(type, 0);
}

TEST_F(Kez2ReaderTest, TheTrailerEndsTheData) {
  auto converter = open("@[1&i#c0=1]\nX[1&i#npids=1]\n@[1&i#c0=2]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1}));
  EXPECT_EQ(converter->getInputData(), nullptr);  // never beyond the trailer
  EXPECT_EQ(converter->ndata_expected, 1);
  EXPECT_FALSE(converter->hasCaveats());
}

TEST_F(Kez2ReaderTest, ATrailerCountThatDiffersIsACaveat) {
  auto converter = open("@[1&i#c0=1]\n@[1&i#c0=2]\n@[1&i#c0=3]\nX[1&i#npids=5]\n");
  EXPECT_EQ(ids(converter.get()).size(), 3u);
  EXPECT_EQ(converter->ndata_expected, 5);
  EXPECT_TRUE(converter->isValid());
  ASSERT_EQ(converter->getNCaveats(), 1);
  EXPECT_EQ(converter->getLastCaveat(), "Trailer gives 5 participants but 3 records were read");
  // The second pass of a two-pass format does not report it again.
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(ids(converter.get()).size(), 3u);
  EXPECT_EQ(converter->getNCaveats(), 1);
}

TEST_F(Kez2ReaderTest, ATrailerWithoutACount) {
  auto converter = open("@[1&i#c0=1]\nX[1&i#other=5]\n");
  EXPECT_EQ(ids(converter.get()).size(), 1u);
  EXPECT_EQ(converter->ndata_expected, -1);
  EXPECT_FALSE(converter->hasCaveats());
  EXPECT_TRUE(converter->isValid());
}

TEST_F(Kez2ReaderTest, ATrailerThatDoesNotParse) {
  auto converter = open("@[1&i#c0=1]\nX[2&i#npids=1]\n@[1&i#c0=2]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1}));
  EXPECT_NE(printed_.find("\nRosetta error: "), std::string::npos);
  EXPECT_FALSE(converter->isValid());
  EXPECT_EQ(converter->ndata_expected, -1);
}

TEST_F(Kez2ReaderTest, AMissingTrailerIsACaveat) {
  auto converter = open("@[1&i#c0=1]\n@[1&i#c0=2]\n");
  EXPECT_EQ(ids(converter.get()).size(), 2u);
  EXPECT_EQ(converter->ndata_expected, -1);
  EXPECT_TRUE(converter->isValid());
  ASSERT_EQ(converter->getNCaveats(), 1);
  EXPECT_EQ(converter->getLastCaveat(),
            "No trailer line: the dataset ends after 2 records and may be incomplete");
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(ids(converter.get()).size(), 2u);
  EXPECT_EQ(converter->getNCaveats(), 1);
}

TEST_F(Kez2ReaderTest, MalformedLinesEndTheDataAsErrors) {
  struct Case {
    std::string line;  // the third line of data
    std::string error;  // "" when a tree error is expected instead
  };
  const Case cases[] = {
      {"@ [1&i#c0=3]\n", "Malformed record at input line 4: no tree after \"@\""},
      {"@\n", "Malformed record at input line 4: no tree after \"@\""},
      {"@1&i#c0=3]\n", "Malformed record at input line 4: no tree after \"@\""},
      {"Xtra\n", "Malformed trailer at input line 4: no tree after \"X\""},
      {"@[1&i#c0=3\n", ""},
      {"  @[1&i#c0=3\n", ""},  // indented: the cut leaves less than the indent
      {"@[2&i#c0=3]\n", ""},
      {"@[1&i#c0=three]\n", ""},
      {"@[1&i#c0=4294967297]\n", ""},  // beyond the int range: not read as 1
      {"@[]\n", ""},
  };
  for (const Case& c : cases) {
    auto converter = open("@[1&i#c0=1]\n@[1&i#c0=2]\n" + c.line + "@[1&i#c0=4]\nX[1&i#npids=4]\n");
    EXPECT_EQ(ids(converter.get()), std::vector<int>({1, 2})) << c.line;
    EXPECT_EQ(converter->getInputData(), nullptr);
    EXPECT_FALSE(converter->isValid()) << c.line;
    if (c.error.empty()) {
      EXPECT_NE(printed_.find("\nRosetta error: ROSETTA Error: "), std::string::npos) << c.line;
    } else {
      EXPECT_EQ(converter->getLastError(), c.error);
      EXPECT_EQ(converter->getNErrors(), 1);
    }
    EXPECT_EQ(log(converter.get()), "\nInvalid deserialization in getInputData") << c.line;
    EXPECT_FALSE(converter->hasCaveats()) << c.line;  // no count check after an error
  }
}

TEST_F(Kez2ReaderTest, AnOverLongLineIsRefusedWholeNotSplit) {
  // The part beyond the limit would itself be a well-formed record.
  std::string longRecord = "@[1&i#c0=3]" + std::string(50, ' ') + "@[1&i#c0=99]\n";
  auto converter = openLimited("@[1&i#c0=1]\n" + longRecord + "@[1&i#c0=4]\nX[1&i#npids=3]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1}));
  EXPECT_EQ(converter->getInputData(), nullptr);
  EXPECT_FALSE(converter->isValid());
  EXPECT_EQ(converter->getLastError(), "Input line 2 is longer than 63 bytes");
  EXPECT_EQ(log(converter.get()), "\nInvalid deserialization in getInputData");
}

TEST_F(Kez2ReaderTest, NoByteOfALineTellsWhetherItFits) {
  // A line of the given length with a NUL at one offset; what follows the
  // NUL in a line over the limit would be a well-formed record of its own.
  auto lineWithNul = [](size_t nulAt, const std::string& after) {
    std::string line = "@[1&i#c0=3]";
    line += std::string(nulAt - line.size(), ' ');
    return line + '\0' + after;
  };
  const std::string smuggled = "@[1&i#c0=99]\n";
  struct Case {
    const char* name;
    std::string line;
    std::vector<int> ids;  // the c0 values read, in order
  };
  // Lines of up to 63 bytes, newline included; the 63rd is offset 62.
  const std::vector<Case> cases = {
      {"NUL in the last byte that fits, a record after it", lineWithNul(62, smuggled), {1}},
      {"NUL in the last byte that fits, the line one byte over", lineWithNul(62, "\n"), {1}},
      {"NUL early in a line over the limit", lineWithNul(20, std::string(60, ' ') + smuggled),
       {1}},
      {"NUL beyond the limit", "@[1&i#c0=3]" + std::string(70, ' ') + '\0' + smuggled, {1}},
      {"NUL in a line that fits", lineWithNul(40, "tail\n"), {1, 3, 4}},
      {"NUL just before the newline of a line that fits", lineWithNul(61, "\n"), {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = openLimited("@[1&i#c0=1]\n" + c.line + "@[1&i#c0=4]\n");
    EXPECT_EQ(ids(converter.get()), c.ids);
    if (c.ids.size() == 1) {
      EXPECT_EQ(converter->getLastError(), "Input line 2 is longer than 63 bytes");
    } else {
      EXPECT_TRUE(converter->isValid());
    }
  }
}

TEST_F(Kez2ReaderTest, LinesUpToTheLimitAreRead) {
  // 63 bytes with the newline, then a last line of 63 bytes without one.
  std::string padded = "@[1&i#c0=1]" + std::string(51, ' ') + "\n";
  std::string last = "@[1&i#c0=2]" + std::string(52, ' ');
  ASSERT_EQ(padded.size(), 63u);
  ASSERT_EQ(last.size(), 63u);
  auto converter = openLimited(padded + last);
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1, 2}));
  EXPECT_TRUE(converter->isValid());
}

TEST_F(Kez2ReaderThreadedTest, TheDefaultLimitIs49999999BytesWithTheNewline) {
  // A text value fills the record line to exactly the limit; the next line
  // is one byte longer.
  std::string fits = "@[2&i#c0=1&s#c1=";
  fits += std::string(49999999 - fits.size() - 2, 'a') + "]\n";
  ASSERT_EQ(fits.size(), 49999999u);
  std::string beyond = "@[2&i#c0=2&s#c1=" + std::string(49999999 - 16 - 1, 'b') + "]\n";
  ASSERT_EQ(beyond.size(), 50000000u);
  auto converter = open(fits + beyond + "@[1&i#c0=3]\nX[1&i#npids=3]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1}));
  EXPECT_EQ(converter->getLastError(), "Input line 3 is longer than 49999999 bytes");
  EXPECT_EQ(converter->getNErrors(), 1);
}

TEST_F(Kez2ReaderTest, ASkippedLineBeyondTheLimitIsRefusedToo) {
  auto converter = openLimited("@[1&i#c0=1]\n" + std::string(100, '#') + "\n@[1&i#c0=2]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({1}));
  EXPECT_EQ(converter->getLastError(), "Input line 2 is longer than 63 bytes");
}

TEST_F(Kez2ReaderTest, AReadErrorIsNotTheEndOfTheData) {
  ASSERT_EQ(mkdir(path("dir.tab").c_str(), 0700), 0);
  TestConverter converter;
  ASSERT_TRUE(converter.openInput(path("dir.tab")));  // reading it fails
  EXPECT_EQ(converter.getInputData(), nullptr);
  EXPECT_FALSE(converter.isValid());
  EXPECT_EQ(converter.getLastError(), "Read error on input file at line 1");
  EXPECT_FALSE(converter.hasCaveats());
}

TEST_F(Kez2ReaderTest, RewindNeedsAnInput) {
  TestConverter converter;
  EXPECT_FALSE(converter.rewind());
  EXPECT_EQ(converter.getInputData(), nullptr);
  EXPECT_FALSE(converter.hasCaveats());
  EXPECT_TRUE(converter.isValid());
}

TEST_F(Kez2ReaderTest, AfterRewindTheHeaderIsSkipped) {
  auto converter = open("@[1&i#c0=7]\nX[1&i#npids=1]\n");
  EXPECT_EQ(ids(converter.get()), std::vector<int>({7}));
  ASSERT_TRUE(converter->rewind());
  EXPECT_EQ(ids(converter.get()), std::vector<int>({7}));
  EXPECT_TRUE(converter->isValid());
}

}  // namespace
