// Loading the encoding file: every outcome and its message, the one attempt
// per process, and the coding lookup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "kez2base.h"
#include "kez2base_testing.h"
#include "rosetta.h"

using kez2test::dataPath;
using kez2test::ScratchDirTest;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

// setEncodingFile reports only through printf, so each outcome is checked by its captured output.
class Kez2EncodingTest : public ScratchDirTest {
 protected:
  // setEncodingFile of the name; returns what was printed.
  std::string load(TestConverter* converter, const std::string& name, bool* result) {
    testing::internal::CaptureStdout();
    *result = converter->setEncodingFile(name);
    // The whole output of the attempt, beginning with the loading line.
    return testing::internal::GetCapturedStdout();
  }
  // The prefix every attempt that gets past the one-per-process check prints before its outcome.
  std::string loadingLine(const std::string& name) { return "\nLoading encodings \"" + name + "\""; }
};

TEST_F(Kez2EncodingTest, TheSampleFileLoads) {
  TestConverter converter;
  bool loaded = false;
  std::string name = dataPath("encoding.kez");
  // The timestamp is printed because the file's creation year is later than the default's; the
  // count comes from about.ne.
  EXPECT_EQ(load(&converter, name, &loaded),
            loadingLine(name) + " [timestamp:2024-02-01T12:00:00], 4 processed");
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(converter.isValid());

  // Looks up member "e9" by bisection in the tree that loadEncodings sorted.
  ROSETTA* sex = converter.getEncoding(9);
  ASSERT_NE(sex, nullptr);
  EXPECT_EQ(sex->getInt("coded_as"), 11);
  EXPECT_EQ(sex->getInt("nmembers"), 2);
  EXPECT_EQ(sex->getString("c1.mn"), "Male");
  ROSETTA* icd = converter.getEncoding(19);
  ASSERT_NE(icd, nullptr);
  EXPECT_EQ(icd->getInt("structure"), 2);
  EXPECT_EQ(icd->getString("c2.va"), "C34.1");
  EXPECT_EQ(icd->getString("c2.mn"), "C34.1 Upper lobe, bronchus or lung");
  EXPECT_EQ(icd->getInt("c0.se"), 0);
  EXPECT_TRUE(converter.isValid());
}

TEST_F(Kez2EncodingTest, AMissingCodingIsATreeError) {
  TestConverter converter;
  bool loaded = false;
  load(&converter, dataPath("encoding.kez"), &loaded);
  ASSERT_TRUE(loaded);
  testing::internal::CaptureStdout();
  // pointerRosetta reports the missing member as a tree error, and rosettaErrorHandler prints it
  // and marks main, this converter, invalid.
  EXPECT_EQ(converter.getEncoding(12345), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nRosetta error: ROSETTA Error: member \"e12345\" not found");
  EXPECT_FALSE(converter.isValid());
  EXPECT_EQ(converter.getLastError(), "ROSETTA Error: member \"e12345\" not found");
}

TEST_F(Kez2EncodingTest, AFileThatIsNotThere) {
  TestConverter converter;
  bool loaded = true;
  EXPECT_EQ(load(&converter, path("absent.kez"), &loaded),
            loadingLine(path("absent.kez")) + " - not found");
  EXPECT_FALSE(loaded);
}

TEST_F(Kez2EncodingTest, AFileTooLargeForItsSizeToBeAllocated) {
  // A sparse file: its size is never allocated, by the file system or by us.
  int fd = open(path("huge.kez").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The sparse file is 3 GiB, beyond the 256 MiB bound, so readWhole stops at the bound. This is
  // kTooLarge, reported as a malloc failure but without throwing.
  ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
  close(fd);
  TestConverter converter;
  bool loaded = true;
  EXPECT_EQ(load(&converter, path("huge.kez"), &loaded),
            loadingLine(path("huge.kez")) + " - malloc failure");
  EXPECT_FALSE(loaded);
}

TEST_F(Kez2EncodingTest, AFileThatCannotBeOpened) {
  // A socket has a size but cannot be opened as a file, even by root.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = path("socket.kez");
  // The address is zero-filled, so a name shorter than sun_path keeps its terminating zero after
  // the copy.
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::copy(name.begin(), name.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  TestConverter converter;
  bool loaded = true;
  // stat succeeds on the bound socket, so the failure is met at fopen.
  EXPECT_EQ(load(&converter, name, &loaded), loadingLine(name) + " - fopen failure");
  EXPECT_FALSE(loaded);
  close(sock);
}

TEST_F(Kez2EncodingTest, AFileThatCannotBeRead) {
  ASSERT_EQ(mkdir(path("dir.kez").c_str(), 0700), 0);
  TestConverter converter;
  bool loaded = true;
  EXPECT_EQ(load(&converter, path("dir.kez"), &loaded),
            loadingLine(path("dir.kez")) + " - read failure");
  EXPECT_FALSE(loaded);
}

TEST_F(Kez2EncodingTest, ADeviceThatNeverEndsIsRefusedAtTheBound) {
  TestConverter converter;
  bool loaded = true;
  // The device never ends, so the bounded read stops as with a file that is too large, and no
  // bad_alloc is thrown.
  EXPECT_EQ(load(&converter, "/dev/zero", &loaded),
            loadingLine("/dev/zero") + " - malloc failure");
  EXPECT_FALSE(loaded);
}

// Cases whose input is long enough to be read ahead on worker threads.
using Kez2EncodingThreadedTest = Kez2EncodingTest;

TEST_F(Kez2EncodingThreadedTest, AStreamIsReadToItsEnd) {
  // A pipe has no size to go by (as with -e<(zcat encoding.kez.gz)).
  ASSERT_EQ(mkfifo(path("fifo.kez").c_str(), 0600), 0);
  const std::string text = kez2test::readFile(dataPath("encoding.kez"));
  // Opening a FIFO blocks until both ends are open, so the writer needs its own thread. It
  // finishes only once the loader has read everything, hence the join after the load.
  std::thread writer([&] {
    FILE* fifo = std::fopen(path("fifo.kez").c_str(), "w");
    ASSERT_NE(fifo, nullptr);
    std::fwrite(text.data(), 1, text.size(), fifo);
    std::fclose(fifo);
  });
  TestConverter converter;
  bool loaded = false;
  EXPECT_EQ(load(&converter, path("fifo.kez"), &loaded),
            loadingLine(path("fifo.kez")) + " [timestamp:2024-02-01T12:00:00], 4 processed");
  writer.join();
  EXPECT_TRUE(loaded);
  ASSERT_NE(converter.getEncoding(9), nullptr);
}

TEST_F(Kez2EncodingTest, ANewlineAfterTheTreeIsADeserializationFailure) {
  writeFile(path("nl.kez"), kez2test::readFile(dataPath("encoding.kez")) + "\n");
  TestConverter converter;
  bool loaded = true;
  std::string output = load(&converter, path("nl.kez"), &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(output.substr(0, loadingLine(path("nl.kez")).size()), loadingLine(path("nl.kez")));
  // The tree's own error comes first and marks the converter invalid; the loader's outcome follows
  // it.
  EXPECT_NE(output.find("\nRosetta error: ROSETTA Error: Serialization has spurious extra characters at end"),
            std::string::npos)
      << output;
  // The 26 characters of the outcome end the output.
  EXPECT_EQ(output.substr(output.size() - 26), " - deserialization failure");
  EXPECT_FALSE(converter.isValid());
  // The failed attempt used the one load of the process, so no coding can be had afterwards.
  EXPECT_EQ(converter.getEncoding(9), nullptr);
}

TEST_F(Kez2EncodingTest, TimestampOnlyAfter2000AndCountDefault) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"[2&R#about=[2&t#created=1999-12-31T23:59:59&i#ne=1]&R#e1=[0]]", ", 1 processed"},
      {"[2&R#about=[1&t#created=2001-01-01T00:00:00]&R#e1=[0]]",
       " [timestamp:2001-01-01T00:00:00], -1 processed"},
      {"[1&R#e1=[0]]", ", -1 processed"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh load attempt; without the reset only the first case would load.
    KEZ2BASE::resetProcessStateForTests();
    writeFile(path("small.kez"), c.text);
    TestConverter converter;
    bool loaded = false;
    EXPECT_EQ(load(&converter, path("small.kez"), &loaded), loadingLine(path("small.kez")) + c.printed)
        << c.text;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(converter.isValid());
  }
}

TEST_F(Kez2EncodingTest, OnlyTheFirstAttemptOfTheProcessLoads) {
  TestConverter converter;
  bool loaded = true;
  load(&converter, path("absent.kez"), &loaded);
  EXPECT_FALSE(loaded);
  // Not retried, even with a name that would load, and silently.
  EXPECT_EQ(load(&converter, dataPath("encoding.kez"), &loaded), "");
  EXPECT_FALSE(loaded);
  testing::internal::CaptureStdout();
  // With the load refused, getEncoding returns before it reaches the tree, so there is no error
  // and the converter stays valid.
  EXPECT_EQ(converter.getEncoding(9), nullptr);  // no report either
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(converter.isValid());
}

TEST_F(Kez2EncodingTest, ALoadedFileIsNotLoadedAgain) {
  TestConverter converter;
  bool loaded = false;
  load(&converter, dataPath("encoding.kez"), &loaded);
  ASSERT_TRUE(loaded);
  // The new name is stored, but loadEncodings returns true at once because codings are already
  // loaded, so the first file's codings stay in use.
  EXPECT_EQ(load(&converter, path("absent.kez"), &loaded), "");
  EXPECT_TRUE(loaded);
  EXPECT_EQ(converter.encoding_file, path("absent.kez"));
  EXPECT_NE(converter.getEncoding(90), nullptr);
}

TEST_F(Kez2EncodingTest, ACodingAskedForLoadsTheDefaultFileOnDemand) {
  // The default name is relative, so it is found in the working directory, where this copy is
  // written.
  writeFile(path("encoding.kez"), kez2test::readFile(dataPath("encoding.kez")));
  TestConverter converter;
  testing::internal::CaptureStdout();
  // No file was set, and the first coding asked for loads the default.
  ROSETTA* smoking = converter.getEncoding(90);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nLoading encodings \"encoding.kez\" [timestamp:2024-02-01T12:00:00], 4 processed");
  ASSERT_NE(smoking, nullptr);
  EXPECT_EQ(smoking->getString("c0.mn"), "Prefer not to answer");
}

}  // namespace
