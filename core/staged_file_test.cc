#include "staged_file.h"
#include "test_temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class StagedFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const { return scratch_.entries(); }
  TestTempDir scratch_{"stagedfile"};
  const std::string& dir_ = scratch_.dir;
};

TEST_F(StagedFileTest, FinalNameAppearsOnlyWhenPublished) {
  const std::string final = dir_ + "/out";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  EXPECT_EQ(file.tempPath().rfind(final + ".tmp", 0), 0u);  // beside the final name
  EXPECT_EQ(file.tempPath().size(), final.size() + 10);
  fputs("data", file.stream());
  EXPECT_EQ(access(final.c_str(), F_OK), -1);
  struct stat info;
  ASSERT_EQ(stat(file.tempPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // nobody else reads a half-written file

  ASSERT_TRUE(file.close());
  ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
  EXPECT_EQ(scratch_.get("out"), "data");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(StagedFileTest, PublishedFileHasThePermissionsOfAPlainCreate) {
  mode_t old = umask(027);
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
  }
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(StagedFileTest, AnEntryThatAppearedMeanwhileIsNeverReplaced) {
  const std::string final = dir_ + "/out";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  ASSERT_TRUE(file.close());
  std::ofstream(final) << "theirs";
  EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFinalExists);
  file.discard();
  EXPECT_EQ(scratch_.get("out"), "theirs");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});

  // A dangling link counts as an entry too: following it would create a
  // file wherever it points.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
  StagedFile linked(link);
  ASSERT_TRUE(linked.open());
  ASSERT_TRUE(linked.close());
  EXPECT_EQ(linked.publish(StagedFile::kNeverReplace), StagedFile::kFinalExists);
  linked.discard();
  EXPECT_EQ(access((dir_ + "/nowhere").c_str(), F_OK), -1);
}

TEST_F(StagedFileTest, ReplacingPublishTakesTheNameOfAnOlderFile) {
  const std::string final = dir_ + "/out";
  std::ofstream(final) << "old";
  StagedFile file(final);
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  // publish closes a stream still open
  ASSERT_EQ(file.publish(StagedFile::kReplaceExisting), StagedFile::kPublished);
  EXPECT_TRUE(file.isPublished());
  EXPECT_EQ(scratch_.get("out"), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(StagedFileTest, UnpublishedFileLeavesNothingBehind) {
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    fputs("partial", file.stream());
  }  // destroyed while open
  EXPECT_TRUE(entries().empty());
  {
    StagedFile file(dir_ + "/out");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.close());
    file.discard();
    file.discard();  // a second discard must not remove a later file of that name
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagedFileTest, FolderThatCannotBeWrittenFailsToOpen) {
  StagedFile file(dir_ + "/missing/out");
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.stream(), nullptr);
  EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFailed);
}

TEST_F(StagedFileTest, FinalNamesUpToTheLongestAllowedWork) {
  // The temporary of a long name is cut to fit and stays beside it.
  for (size_t length : {1u, 200u, 245u, 246u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    StagedFile file(dir_ + "/" + name);
    ASSERT_TRUE(file.open());
    const std::string temporary = file.tempPath().substr(dir_.size() + 1);
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary.find('/'), std::string::npos);
    EXPECT_EQ(temporary.substr(temporary.size() - 10, 4), ".tmp");
    fputs("long", file.stream());
    ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
    EXPECT_EQ(scratch_.get(name), "long");
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    unlink(file.finalPath().c_str());
  }
  // A cut never splits a character: 127 two-byte letters and one more byte.
  const std::string accented = [] {
    std::string text;
    for (int i = 0; i < 127; ++i) text += "\xc3\xa9";
    return text + "x";
  }();
  StagedFile file(dir_ + "/" + accented);
  ASSERT_TRUE(file.open());
  const std::string temporary = file.tempPath().substr(dir_.size() + 1);
  EXPECT_EQ(temporary.size(), 244u + 10u);
  EXPECT_EQ(temporary.substr(0, 244), accented.substr(0, 244));
}

// The clean-up runs in a child process that the signal really ends.
class StagedFileSignalTest : public StagedFileTest {
 protected:
  // Stages three outputs, publishes one and discards another, then raises
  // the signal; the child ends by the signal unless it is ignored, and then
  // returns 3 with only the published file left.
  int stageAndRaise(int signalNumber) {
    StagedFile::installSignalCleanup();
    StagedFile published(dir_ + "/published");
    StagedFile discarded(dir_ + "/discarded");
    StagedFile first(dir_ + "/first");
    StagedFile second(dir_ + "/second");
    StagedFile third(dir_ + "/third");
    for (StagedFile* file : {&published, &discarded, &first, &second, &third}) {
      if (!file->open()) std::_Exit(2);
      fputs("partial", file->stream());
    }
    if (published.publish(StagedFile::kNeverReplace) != StagedFile::kPublished) std::_Exit(2);
    discarded.discard();
    raise(signalNumber);
    return 3;
  }

  // Writes 10000 bytes under a limit of 4096; 5 when close() reports the
  // failed write, 4 when it does not.
  int writePastTheFileSizeLimit() {
    StagedFile::installSignalCleanup();
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    StagedFile file(dir_ + "/big");
    if (!file.open()) std::_Exit(2);
    const std::string block(1000, 'x');
    for (int i = 0; i < 10; ++i) fputs(block.c_str(), file.stream());
    return file.close() ? 4 : 5;
  }
};

TEST_F(StagedFileSignalTest, EachCleanupSignalRemovesEveryUnpublishedTemporary) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signalNumber));
    EXPECT_EXIT(std::exit(stageAndRaise(signalNumber)), ::testing::KilledBySignal(signalNumber), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"published"});
    unlink((dir_ + "/published").c_str());
  }
}

TEST_F(StagedFileSignalTest, ASignalIgnoredAtTheStartStaysIgnored) {
  // As under nohup: the hangup does not end the run.
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        std::exit(stageAndRaise(SIGHUP));
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"published"});
}

TEST_F(StagedFileSignalTest, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheRun) {
  EXPECT_EXIT(std::exit(writePastTheFileSizeLimit()), ::testing::ExitedWithCode(5), "");
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagedFileSignalTest, NoTemporaryOutlivesASignalWhereverItArrives) {
  // A child stages, publishes and discards without pause; the signal comes
  // at a random moment, often while a temporary is being created, renamed
  // or removed. Only the published name may remain.
  srand(static_cast<unsigned>(getpid()));
  for (int round = 0; round < 30; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StagedFile::installSignalCleanup();
      for (int i = 0; i < 1000000; ++i) {
        StagedFile kept(dir_ + "/kept");
        StagedFile dropped(dir_ + "/dropped");
        if (!kept.open() || !dropped.open()) std::_Exit(2);
        kept.publish(StagedFile::kReplaceExisting);
      }
      std::_Exit(0);
    }
    usleep(static_cast<useconds_t>(1000 + rand() % 4000));
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (const std::string& name : entries()) EXPECT_EQ(name, "kept") << "round " << round;
  }
}

}  // namespace
