// The one file of a simple writer: announced, staged until the run publishes
// it, and the failure texts that name it as a data file or as a document.
#include "kez2output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kez2base_testing.h"

namespace {

using kez2test::messages;

struct Naming {
  Kez2FileKind kind;
  std::string announced;  // the message before the path
  std::string named;      // the file in the failure texts
  std::string name;       // the file in the tests
};

const std::vector<Naming> kNamings = {
    {Kez2FileKind::kData, "Output data file", "output file", "out.csv"},
    {Kez2FileKind::kDocument, "Document file", "document file", "out.html"}};

class Kez2OutputFileTest : public kez2test::ScratchDirTest {
 protected:
  kez2test::TestConverter writer_;
  Kez2OutputSet outputs_;
};

TEST_F(Kez2OutputFileTest, TheFileIsAnnouncedWrittenAndLeftForTheRunToPublish) {
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.announced);
    messages().clear();
    const std::string path = this->path(naming.name);
    EXPECT_EQ(
        kez2WriteOutputFile(
            writer_, outputs_, path, [](Kez2OutputBuffer& out) { out.put("a,b\n"); }, naming.kind),
        "");
    EXPECT_EQ(messages(), std::vector<std::string>{naming.announced + ": \"" + path + "\""});
    EXPECT_FALSE(kez2test::fileExists(path));
    ASSERT_EQ(outputs_.publishAll(), "");
    EXPECT_EQ(kez2test::readFile(path), "a,b\n");
  }
}

// A missing folder, and the run's input, which no output may replace (the
// text says so): the format is not asked to write.
TEST_F(Kez2OutputFileTest, AFileThatCannotBeCreatedIsNotWritten) {
  kez2test::writeFile(path("in.csv"), "input");
  outputs_.protect(path("in.csv"));
  for (const Naming& naming : kNamings) {
    for (const std::string& path : {this->path("nodir/" + naming.name), this->path("in.csv")}) {
      SCOPED_TRACE(naming.announced + " " + path);
      messages().clear();
      bool written = false;
      EXPECT_EQ(kez2WriteOutputFile(
                    writer_, outputs_, path, [&written](Kez2OutputBuffer&) { written = true; },
                    naming.kind),
                "FAILURE, unable to open " + naming.named + " " + path +
                    (path == this->path("in.csv") ? Kez2OutputSet::kReplacesInput : ""));
      EXPECT_FALSE(written);
      EXPECT_EQ(messages(), std::vector<std::string>{naming.announced + ": \"" + path + "\""});
    }
  }
  EXPECT_EQ(outputs_.size(), 0u);
  EXPECT_EQ(kez2test::readFile(path("in.csv")), "input");
}

// Writes past a file-size limit (as a full disk would fail); exits 0 when
// the result named the file as one that could not be written.
void writePastTheSizeLimit(const std::string& path, const Naming& naming) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  kez2test::TestConverter writer;
  Kez2OutputSet outputs;
  const std::string result = kez2WriteOutputFile(
      writer, outputs, path,
      [](Kez2OutputBuffer& out) {
        for (int i = 0; i < 10; ++i) out.put(std::string(4096, 'x'));
      },
      naming.kind);
  std::_Exit(result == "FAILURE, unable to write " + naming.named + " " + path ? 0 : 1);
}

TEST_F(Kez2OutputFileTest, AFailedWriteNamesTheFile) {
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.announced);
    EXPECT_EXIT(writePastTheSizeLimit(path(naming.name), naming), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
