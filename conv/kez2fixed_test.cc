// The two passes of the fixed-width formats (SAS, Stata) over one input: an
// input that changes between them (cut short, grown, rewritten) fails the
// run, which then publishes nothing.
#include "kez2fixed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2sas.h"
#include "kez2sta.h"
#include "kez2writer_testing.h"
#include "test_environment.h"

using kez2test::datasetText;
using kez2test::readFile;
using kez2test::writeFile;

namespace {

// What the test does to the input once the measuring pass has rewound it:
// run when the data pass starts its progress counter, before it reads.
std::function<void()>& betweenPasses() {
  static std::function<void()> change;
  return change;
}

void changeAtDataPass(std::string message) {
  kez2test::collectMessage(message);
  if (message == "Starting data processing" && betweenPasses()) {
    std::function<void()> change = betweenPasses();
    betweenPasses() = nullptr;
    change();
  }
}

// The files a format publishes.
template <typename Format>
struct FormatFiles;
template <>
struct FormatFiles<KEZ2SAS> {
  static std::vector<std::string> outputs() { return {"data.sd2", "data.sas"}; }
};
template <>
struct FormatFiles<KEZ2STATA> {
  static std::vector<std::string> outputs() { return {"data.raw", "data.dct", "data.do"}; }
};

template <typename Format>
class ChangedInput : public kez2test::ScratchDirTest {
 protected:
  void TearDown() override {
    betweenPasses() = nullptr;
    kez2test::ScratchDirTest::TearDown();
  }

  // A dataset of that many records, each with a text of valueBytes bytes.
  static std::string dataset(int records, size_t valueBytes) {
    std::vector<std::string> lines;
    for (int k = 0; k < records; ++k) {
      lines.push_back("[2&i#c0=" + std::to_string(1000 + k) + "&s#c1=" +
                      std::string(valueBytes, static_cast<char>('a' + k % 26)) + "]");
    }
    return datasetText({{"eid", 11}, {"2-0.0", 41}}, lines);
  }

  // Converts data.tab, the change made between the passes; the result.
  std::string convertChanged(const std::string& text, const std::function<void()>& change) {
    writeFile(path("data.tab"), text);
    betweenPasses() = change;
    Format converter;
    converter.setMessageCallback(changeAtDataPass);
    testing::internal::CaptureStdout();
    std::string result = converter.convert("data.tab", "");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(betweenPasses()) << "the data pass never started";
    return result;
  }

  // No output under its final name, nor staged.
  void expectNoOutput() const {
    EXPECT_EQ(entries(), (std::vector<std::string>{"data.log", "data.tab", "fields.kez"}));
  }

  // The input cut at the line end after `kept` records.
  void cutAfterRecords(const std::string& text, int kept) {
    size_t end = 0;
    for (int line = 0; line <= kept; ++line) end = text.find('\n', end) + 1;  // header too
    ASSERT_EQ(truncate(path("data.tab").c_str(), static_cast<off_t>(end)), 0);
  }
};

using Formats = testing::Types<KEZ2SAS, KEZ2STATA>;

template <typename Format>
class Kez2FixedChangedInputTest : public ChangedInput<Format> {};
TYPED_TEST_SUITE(Kez2FixedChangedInputTest, Formats);

// A dataset larger than the input's buffer, so that the data pass reads
// the file again rather than what the buffer still holds of it.
TYPED_TEST(Kez2FixedChangedInputTest, AnInputCutShortFailsTheRun) {
  ThreadLimit one("1");
  const std::string text = this->dataset(9000, 150);
  ASSERT_GT(text.size(), size_t(1) << 20);
  EXPECT_EQ(this->convertChanged(text, [&]() { this->cutAfterRecords(text, 4000); }),
            "FAILURE, input file changed during the conversion: 9000 records measured, 4000 "
            "written");
  this->expectNoOutput();
}

// The run fails also when the data pass reads what the input's buffer still
// holds of the file, as it does of a small one.
TYPED_TEST(Kez2FixedChangedInputTest, AnInputOfOtherBytesFailsTheRunWhateverItsCount) {
  ThreadLimit one("1");
  const std::string text = this->dataset(3, 3);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
  } cases[] = {
      {"grown past its trailer",
       [](const std::string& path) { writeFile(path, readFile(path) + "@[1&i#c0=5]\n"); }},
      // Of the same size, the time set apart from the write's (which could
      // fall in the same tick of the clock).
      {"rewritten in place",
       [](const std::string& path) {
         std::string bytes = readFile(path);
         bytes[bytes.find("bbb")] = 'z';
         writeFile(path, bytes);
         const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = this->path("data.tab");
    EXPECT_EQ(this->convertChanged(text, [&]() { c.change(input); }),
              "FAILURE, input file changed during the conversion: its size or modification "
              "time differs");
    this->expectNoOutput();
    ASSERT_EQ(unlink(this->path("data.log").c_str()), 0);
  }
}

TYPED_TEST(Kez2FixedChangedInputTest, AnInputLeftAloneIsConverted) {
  ThreadLimit one("1");
  EXPECT_EQ(this->convertChanged(this->dataset(3, 3), [] {}), "");
  for (const std::string& name : FormatFiles<TypeParam>::outputs()) {
    EXPECT_TRUE(kez2test::fileExists(this->path(name))) << name;
  }
}

// Datasets of many records are read ahead on worker threads in both passes,
// where the machine has the cores.
template <typename Format>
class Kez2FixedChangedInputThreadedTest : public ChangedInput<Format> {};
TYPED_TEST_SUITE(Kez2FixedChangedInputThreadedTest, Formats);

TYPED_TEST(Kez2FixedChangedInputThreadedTest, AnInputCutShortFailsTheRun) {
  ThreadLimit all(nullptr);
  const std::string text = this->dataset(9000, 150);
  EXPECT_EQ(this->convertChanged(text, [&]() { this->cutAfterRecords(text, 4000); }),
            "FAILURE, input file changed during the conversion: 9000 records measured, 4000 "
            "written");
  this->expectNoOutput();
}

}  // namespace
