#include "staged_file.h"
#include "output_mode.h"
#include "test_failing_fsync.h"
#include "test_temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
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
  // Made with the mode of a plain create, so that the output has it even
  // where a mount refuses a change of permissions.
  EXPECT_EQ(info.st_mode & 0777, plainCreateMode());

  ASSERT_TRUE(file.close());
  ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
  EXPECT_EQ(scratch_.get("out"), "data");
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_TRUE(file.failureStatus().ok());
}

// What stands at the final name before a file is published over it.
enum Earlier { kNothing, kRestricted, kShared, kLinkToRestricted };

TEST_F(StagedFileTest, PublishedFileTakesTheModeOfTheFileItReplaces) {
  const std::string final = dir_ + "/out";
  const gid_t otherGroup = getegid() + 4242;  // a group only the superuser may give
  const bool mayGiveAnyGroup = geteuid() == 0;
  // (what stood there, the mode and group the new file must have)
  const struct {
    Earlier earlier;
    mode_t mode;
    bool otherGroup;
  } cases[] = {
      {kNothing, plainCreateMode(), false},
      {kRestricted, 0600, false},
      {kShared, 0664, mayGiveAnyGroup},
      // The link is replaced, not what it leads to: a new file.
      {kLinkToRestricted, plainCreateMode(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.earlier);
    unlink(final.c_str());
    if (c.earlier == kRestricted || c.earlier == kShared) {
      scratch_.put("out", "earlier");
      ASSERT_EQ(chmod(final.c_str(), c.earlier == kShared ? 0664 : 0600), 0);
      if (c.otherGroup) {
        ASSERT_EQ(chown(final.c_str(), static_cast<uid_t>(-1), otherGroup), 0);
      }
    } else if (c.earlier == kLinkToRestricted) {
      scratch_.put("restricted", "earlier");
      ASSERT_EQ(chmod((dir_ + "/restricted").c_str(), 0600), 0);
      ASSERT_EQ(symlink("restricted", final.c_str()), 0);
    }
    // The umask of the process as it started counts, not one set later.
    const mode_t old = umask(077);
    StagedFile file(final);
    const bool opened = file.open();
    if (opened) fputs("new", file.stream());
    const StagedFile::Outcome outcome =
        opened ? file.publish(StagedFile::kReplaceExisting) : StagedFile::kFailed;
    umask(old);
    ASSERT_EQ(outcome, StagedFile::kPublished);
    struct stat info;
    ASSERT_EQ(lstat(final.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_gid, c.otherGroup ? otherGroup : getegid());
    EXPECT_EQ(scratch_.get("out"), "new");
  }
  EXPECT_EQ(scratch_.get("restricted"), "earlier");
}

// File systems that researchers write to, as test_fs_quirks.h shows them,
// each with a name for the trace.
struct QuirkCase {
  const char* label;
  kez_fs_quirk_set quirks;
};

// A quirk set with one quirk more.
kez_fs_quirk_set with(kez_fs_quirk_set quirks, int kez_fs_quirk_set::*member, int error) {
  quirks.*member = error;
  return quirks;
}

std::vector<QuirkCase> fileSystemsWherePlainCreatesWork() {
  const kez_fs_quirk_set none = {};
  return {
      {"exFAT: no links, no no-replace rename", kez_fs_quirks::exfat()},
      {"FAT under FUSE: no permissions either", kez_fs_quirks::fusefat()},
      {"SFTP: no links, a rename never replaces", kez_fs_quirks::sftp()},
      {"SMB: no links, an open file is not renamed or removed, a close completes later",
       kez_fs_quirks::smb()},
      {"links but no no-replace rename", with(none, &kez_fs_quirk_set::noreplace_errno, EINVAL)},
      {"no no-replace rename (ENOSYS), links refused (ENOTSUP)",
       with(with(none, &kez_fs_quirk_set::noreplace_errno, ENOSYS), &kez_fs_quirk_set::link_errno,
            ENOTSUP)},
      {"directories cannot be flushed (EINVAL)",
       with(none, &kez_fs_quirk_set::directory_fsync_errno, EINVAL)},
      {"directories cannot be flushed (ENOTSUP)",
       with(none, &kez_fs_quirk_set::directory_fsync_errno, ENOTSUP)},
      {"directories cannot be flushed (EROFS)",
       with(none, &kez_fs_quirk_set::directory_fsync_errno, EROFS)},
      {"permissions refused (ENOTSUP)", with(none, &kez_fs_quirk_set::chmod_errno, ENOTSUP)},
      {"permissions refused (EPERM)", with(none, &kez_fs_quirk_set::chmod_errno, EPERM)},
  };
}

TEST_F(StagedFileTest, PublishingWorksWhereverAPlainCreateWorks) {
  const std::string final = dir_ + "/out";
  for (const QuirkCase& c : fileSystemsWherePlainCreatesWork()) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<kez_fs_quirks::Scope> quirks(new kez_fs_quirks::Scope(c.quirks));
    {
      // A free name, then the same name taken: never replaced, and nothing
      // of the run is left beside it.
      StagedFile file(final);
      ASSERT_TRUE(file.open());
      fputs("new", file.stream());
      ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
      StagedFile again(final);
      ASSERT_TRUE(again.open());
      fputs("again", again.stream());
      EXPECT_EQ(again.publish(StagedFile::kNeverReplace), StagedFile::kFinalExists);
      again.discard();
      EXPECT_EQ(scratch_.get("out"), "new");
      EXPECT_EQ(entries(), std::vector<std::string>{"out"});
    }
    {
      // Replaced, with its earlier mode.
      ASSERT_EQ(chmod(final.c_str(), 0600), 0);
      StagedFile file(final);
      ASSERT_TRUE(file.open());
      fputs("newer", file.stream());
      ASSERT_EQ(file.publish(StagedFile::kReplaceExisting), StagedFile::kPublished);
      EXPECT_EQ(scratch_.get("out"), "newer");
      EXPECT_EQ(entries(), std::vector<std::string>{"out"});
      struct stat info;
      ASSERT_EQ(stat(final.c_str(), &info), 0);
      if (c.quirks.chmod_errno == 0) {
        EXPECT_EQ(info.st_mode & 0777, 0600u);
      }
    }
    quirks.reset();
    unlink(final.c_str());
  }
}

// A publish that fails at one step, as the quirks make it fail, each way
// (a new file, one that replaces an earlier file).
struct FailedStep {
  const char* label;
  kez_fs_quirk_set quirks;
  StagedFile::Failure step;
  int error;
  bool published;   // the new file keeps its name all the same
  bool otherGroup;  // an earlier file of another group, so that the new
                    // one's group must change; replacing only
};

class StagedFileFailureTest : public StagedFileTest {
 protected:
  // The step that fails is named, with its error, and nothing is left but
  // the whole new file (where it keeps its name) or what stood there.
  void expectFailureLeavesNothing(const FailedStep& c, StagedFile::Replace replace) {
    const std::string final = dir_ + "/out";
    SCOPED_TRACE(std::string(c.label) + (replace == StagedFile::kNeverReplace ? ", new" : ""));
    if (replace == StagedFile::kReplaceExisting) scratch_.put("out", "earlier");
    if (c.otherGroup) {
      ASSERT_EQ(chown(final.c_str(), static_cast<uid_t>(-1), getegid() + 4242), 0);
    }
    {
      kez_fs_quirks::Scope quirks(c.quirks);
      StagedFile file(final);
      ASSERT_TRUE(file.open());
      fputs("new", file.stream());
      EXPECT_EQ(file.publish(replace), StagedFile::kFailed);
      EXPECT_EQ(file.failure(), c.step);
      EXPECT_EQ(file.failureErrno(), c.error);
      EXPECT_TRUE(file.failureStatus().isIoError());
      EXPECT_EQ(file.failureStatus().errorNumber(), c.error);
      EXPECT_EQ(file.isPublished(), c.published);
      file.discard();
    }
    if (c.published) {
      EXPECT_EQ(entries(), std::vector<std::string>{"out"});
      EXPECT_EQ(scratch_.get("out"), "new");
      unlink(final.c_str());
    } else if (replace == StagedFile::kReplaceExisting) {
      EXPECT_EQ(entries(), std::vector<std::string>{"out"});
      EXPECT_EQ(scratch_.get("out"), "earlier");
      unlink(final.c_str());
    } else {
      EXPECT_TRUE(entries().empty());
    }
  }
};

TEST_F(StagedFileFailureTest, AFailedPublishSaysWhichStepFailedAndLeavesNothing) {
  const kez_fs_quirk_set none = {};
  kez_fs_quirk_set renameFails = kez_fs_quirks::exfat();
  renameFails.rename_errno = EIO;
  renameFails.rename_sources[0] = "/out.tmp";
  const FailedStep cases[] = {
      // Whole and renamed: it keeps its name, which may not outlast a crash.
      {"directory flush EIO", with(none, &kez_fs_quirk_set::directory_fsync_errno, EIO),
       StagedFile::kDirectoryNotFlushed, EIO, true, false},
      {"directory flush ENOSPC", with(none, &kez_fs_quirk_set::directory_fsync_errno, ENOSPC),
       StagedFile::kDirectoryNotFlushed, ENOSPC, true, false},
      // Without hard links or a no-replace rename: nothing is claimed.
      {"rename to a free name EIO", renameFails, StagedFile::kNotRenamed, EIO, false, false},
  };
  for (const FailedStep& c : cases) {
    for (StagedFile::Replace replace : {StagedFile::kNeverReplace, StagedFile::kReplaceExisting}) {
      expectFailureLeavesNothing(c, replace);
    }
  }
}

TEST_F(StagedFileFailureTest, AChangeOfGroupThatFailsIsAFailedWrite) {
  // Only the superuser can give an earlier file a group that a new file
  // does not get, so that the new one's group must change.
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give a file another group";
  const FailedStep change = {"change of permissions EIO",
                             with(kez_fs_quirk_set{}, &kez_fs_quirk_set::chmod_errno, EIO),
                             StagedFile::kDataNotWritten, EIO, false, true};
  expectFailureLeavesNothing(change, StagedFile::kReplaceExisting);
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

TEST_F(StagedFileTest, ATemporaryLeftAsASecondNameIsRecordedAndRemovedLater) {
  // Linked to its final name (no no-replace rename), the temporary cannot
  // be removed at once: the object names it, and removes it at its end.
  const std::string final = dir_ + "/out";
  std::string stray;
  {
    StagedFile file(final);
    ASSERT_TRUE(file.open());
    fputs("new", file.stream());
    kez_fs_quirk_set quirks = {};
    quirks.noreplace_errno = EINVAL;
    quirks.unlink_errno = EBUSY;
    {
      kez_fs_quirks::Scope refusing(quirks);
      ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
    }
    stray = file.strayPath();
    EXPECT_EQ(stray.rfind(final + ".tmp", 0), 0u) << stray;
    EXPECT_EQ(access(stray.c_str(), F_OK), 0);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_EQ(scratch_.get("out"), "new");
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
  // The temporary of a long name is cut to fit and stays beside it, also
  // where the folder says it allows longer names than it does (an SMB
  // share says 4096).
  kez_fs_quirk_set overstated = {};
  overstated.name_max = 4096;
  for (const kez_fs_quirk_set& quirks : {kez_fs_quirk_set{}, overstated}) {
    for (size_t length : {1u, 200u, 245u, 246u, 250u, 255u}) {
      SCOPED_TRACE(std::to_string(length) + (quirks.name_max != 0 ? ", said 4096" : ""));
      kez_fs_quirks::Scope saying(quirks);
      const std::string name(length, 'n');
      StagedFile file(dir_ + "/" + name);
      ASSERT_TRUE(file.open());
      const std::string temporary = file.tempPath().substr(dir_.size() + 1);
      EXPECT_LE(temporary.size(), 255u);
      EXPECT_EQ(temporary.find('/'), std::string::npos);
      EXPECT_EQ(temporary.substr(temporary.size() - 10, 4), ".tmp");
      fputs("long", file.stream());
      ASSERT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kPublished);
      // Replaced too: the earlier file's kept name fits as well.
      StagedFile again(dir_ + "/" + name);
      ASSERT_TRUE(again.open());
      fputs("longer", again.stream());
      ASSERT_EQ(again.publish(StagedFile::kReplaceExisting), StagedFile::kPublished);
      EXPECT_EQ(scratch_.get(name), "longer");
      EXPECT_EQ(entries(), std::vector<std::string>{name});
      unlink(file.finalPath().c_str());
    }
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

TEST_F(StagedFileTest, AFileOrFinalNameThatCannotBeFlushedFailsThePublish) {
  const std::string final = dir_ + "/out";
  {
    // The data: close reports it, as a failed write.
    failing_fsync::Scope failing(failing_fsync::Fail::kFiles);
    StagedFile file(final);
    ASSERT_TRUE(file.open());
    fputs("data", file.stream());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFailed);
  }
  EXPECT_TRUE(entries().empty());
  {
    // The directory, after the rename: the whole file keeps its name, and
    // the failure says that the name may not last.
    failing_fsync::Scope failing(failing_fsync::Fail::kDirectories);
    StagedFile file(final);
    ASSERT_TRUE(file.open());
    fputs("data", file.stream());
    EXPECT_EQ(file.publish(StagedFile::kNeverReplace), StagedFile::kFailed);
    EXPECT_EQ(file.failure(), StagedFile::kDirectoryNotFlushed);
    EXPECT_TRUE(file.isPublished());
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_EQ(scratch_.get("out"), "data");
}

// Sets of files published together, each case in a folder of its own.
class StagedSetTest : public StagedFileTest {
 protected:
  std::string in(const std::string& name) const { return folder_ + "/" + name; }
  std::string get(const std::string& name) const {
    std::ifstream file(in(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // A new folder holding the earlier set: a file at a, a symbolic link at
  // b, nothing at c; the one named blocked (if any) is a directory instead.
  void putEarlierSet(const std::string& caseName, const std::string& blocked = "") {
    folder_ = dir_ + "/" + caseName;
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    std::ofstream(in("a")) << "old a";
    std::ofstream(in("target")) << "target";
    ASSERT_EQ(symlink("target", in("b").c_str()), 0);
    if (!blocked.empty()) {
      unlink(in(blocked).c_str());
      ASSERT_EQ(mkdir(in(blocked).c_str(), 0700), 0);
      std::ofstream(in(blocked + "/inside")) << "kept";
    }
    files_.clear();
  }
  void expectEarlierSet(const std::string& blocked = "") {
    std::vector<std::string> expected = {"a", "b", "target"};
    if (blocked == "c") expected = {"a", "b", "c", "target"};
    EXPECT_EQ(names(), expected);
    if (blocked != "a") {
      EXPECT_EQ(get("a"), "old a");
    }
    if (blocked != "b") {
      char link[64] = {};
      EXPECT_EQ(readlink(in("b").c_str(), link, sizeof link - 1), 6);
      EXPECT_STREQ(link, "target");
    }
    if (!blocked.empty()) {
      EXPECT_EQ(get(blocked + "/inside"), "kept");
    }
    EXPECT_EQ(get("target"), "target");
  }
  // A staged file for each of a, b and c, holding "new <name>".
  std::vector<StagedFile*> stageSet() {
    std::vector<StagedFile*> set;
    for (const char* name : {"a", "b", "c"}) {
      files_.push_back(std::make_unique<StagedFile>(in(name)));
      EXPECT_TRUE(files_.back()->open());
      fprintf(files_.back()->stream(), "new %s", name);
      set.push_back(files_.back().get());
    }
    return set;
  }
  void discardAll() {
    for (const auto& file : files_) file->discard();
  }

  std::string folder_;
  std::vector<std::unique_ptr<StagedFile>> files_;
};

TEST_F(StagedSetTest, EveryFileReplacesWhatItsNameHeld) {
  putEarlierSet("set");
  ASSERT_TRUE(StagedFile::publishSet(stageSet()).published);
  for (const auto& file : files_) EXPECT_TRUE(file->isPublished());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "target"}));
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(get(name), std::string("new ") + name);
  // The link was replaced, not what it leads to.
  struct stat info;
  ASSERT_EQ(lstat(in("b").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(get("target"), "target");
}

TEST_F(StagedSetTest, ADirectoryAtAFinalNameFailsTheSetBeforeAnythingChanges) {
  for (const char* blocked : {"a", "b", "c"}) {
    SCOPED_TRACE(blocked);
    putEarlierSet(std::string("blocked_") + blocked, blocked);
    const StagedFile::SetOutcome outcome = StagedFile::publishSet(stageSet());
    EXPECT_FALSE(outcome.published);
    ASSERT_NE(outcome.failed, nullptr);
    EXPECT_EQ(outcome.failed->finalPath(), in(blocked));
    EXPECT_FALSE(outcome.unwritten);
    EXPECT_EQ(access(outcome.failed->tempPath().c_str(), F_OK), 0);  // for the failure text
    discardAll();
    expectEarlierSet(blocked);
  }
}

TEST_F(StagedSetTest, AFailedFlushFailsTheSetAndLosesNothing) {
  // Files: the data of the first file fail before any name changes, and the
  // earlier set stays. Directories: every name has changed when the first
  // flush fails; each new file is whole and keeps its name, as the earlier
  // set is gone, and the outcome says which name may not last.
  for (failing_fsync::Fail what : {failing_fsync::Fail::kFiles, failing_fsync::Fail::kDirectories}) {
    SCOPED_TRACE(static_cast<int>(what));
    const bool files = what == failing_fsync::Fail::kFiles;
    putEarlierSet(files ? "files" : "directories");
    const std::vector<StagedFile*> set = stageSet();
    StagedFile::SetOutcome outcome;
    {
      failing_fsync::Scope failing(what);
      outcome = StagedFile::publishSet(set);
    }
    EXPECT_FALSE(outcome.published);
    ASSERT_NE(outcome.failed, nullptr);
    EXPECT_EQ(outcome.failed->finalPath(), in("a"));
    EXPECT_TRUE(outcome.unwritten);
    EXPECT_EQ(outcome.failed->failure(),
              files ? StagedFile::kDataNotWritten : StagedFile::kDirectoryNotFlushed);
    for (const auto& file : files_) EXPECT_EQ(file->isPublished(), !files);
    discardAll();
    if (files) {
      expectEarlierSet();
    } else {
      EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "target"}));
      for (const char* name : {"a", "b", "c"}) EXPECT_EQ(get(name), std::string("new ") + name);
    }
  }
}

TEST_F(StagedSetTest, SetsArePublishedAndPutBackWithoutHardLinks) {
  // Where no second name can be had, each earlier file is copied aside but
  // the largest (a), renamed last, and each name is renamed over (no final
  // name is ever empty); a set that fails (the rename of c, once b has
  // taken its new file) finds each back under its name. Where a rename
  // never replaces (SFTP), each earlier file steps aside first.
  // On an SMB share the copies go although the first unlink of each answers
  // EBUSY.
  const struct {
    const char* label;
    kez_fs_quirk_set quirks;
  } fileSystems[] = {{"exfat", kez_fs_quirks::exfat()},
                     {"smb", kez_fs_quirks::smb()},
                     {"sftp", kez_fs_quirks::sftp()}};
  for (const auto& fileSystem : fileSystems) {
    SCOPED_TRACE(fileSystem.label);
    const std::string label = fileSystem.label;
    const kez_fs_quirk_set base = fileSystem.quirks;
    {
      kez_fs_quirks::Scope quirks(base);
      putEarlierSet(label);
      const StagedFile::SetOutcome outcome = StagedFile::publishSet(stageSet());
      ASSERT_TRUE(outcome.published);
      EXPECT_TRUE(outcome.keptBehind.empty());
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "target"}));
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(get(name), std::string("new ") + name);

    putEarlierSet(label + "_failing");
    const std::vector<StagedFile*> set = stageSet();
    kez_fs_quirk_set blocking = base;
    blocking.rename_errno = EIO;
    blocking.rename_sources[0] = "/c.tmp";
    kez_fs_quirks::Scope failing(blocking);
    const StagedFile::SetOutcome outcome = StagedFile::publishSet(set);
    EXPECT_FALSE(outcome.published);
    ASSERT_NE(outcome.failed, nullptr);
    EXPECT_EQ(outcome.failed->finalPath(), in("c"));
    EXPECT_EQ(outcome.failed->failureErrno(), EIO);
    EXPECT_TRUE(outcome.displaced.empty());
    discardAll();
    expectEarlierSet();
  }
}

TEST_F(StagedSetTest, AnEarlierFileThatCannotBePutBackIsReportedAndKept) {
  // The rename of c fails, and so does the put-back of an earlier file,
  // which stays under its kept name, no temporary's, while its final name
  // holds no file of the failed set; the other is back. With hard links (a
  // second name of a) and without (a copy of b: a, the largest, is renamed
  // last and needs none).
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "without hard links");
    const std::string lost = links ? "a" : "b";
    putEarlierSet(links ? "links" : "no_links");
    const std::vector<StagedFile*> set = stageSet();
    kez_fs_quirk_set quirks = links ? kez_fs_quirk_set{} : kez_fs_quirks::exfat();
    quirks.rename_errno = EIO;
    quirks.rename_sources[0] = "/c.tmp";
    quirks.rename_sources[1] = links ? "/a.kept" : "/b.kept";
    StagedFile::SetOutcome outcome;
    {
      kez_fs_quirks::Scope failing(quirks);
      outcome = StagedFile::publishSet(set);
    }
    EXPECT_FALSE(outcome.published);
    ASSERT_NE(outcome.failed, nullptr);
    EXPECT_EQ(outcome.failed->finalPath(), in("c"));
    ASSERT_EQ(outcome.displaced.size(), 1u);
    EXPECT_EQ(outcome.displaced[0].finalPath, in(lost));
    const std::string kept = outcome.displaced[0].keptPath;
    EXPECT_EQ(kept.rfind(in(lost + ".kept"), 0), 0u) << kept;
    EXPECT_EQ(kept.size(), in(lost + ".kept").size() + 6);
    discardAll();
    const std::string keptName = kept.substr(folder_.size() + 1);
    std::vector<std::string> left = {keptName, links ? "b" : "a", "target"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(), left);
    EXPECT_EQ(get(links ? keptName : "a"), "old a");
    char link[64] = {};
    EXPECT_EQ(readlink(in(links ? "b" : keptName).c_str(), link, sizeof link - 1), 6);
    // A later set of the same names leaves the kept file alone.
    ASSERT_TRUE(StagedFile::publishSet(stageSet()).published);
    left.insert(left.end(), {lost, "c"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(), left);
    EXPECT_EQ(get(links ? keptName : "a"), links ? "old a" : "new a");
  }
}

// Whether the process waits for a lock: /proc/locks lists each waiter
// after "->". False where that cannot be read.
bool waitsForALock(pid_t process) {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(process) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos) return true;
  }
  return false;
}

// Waits (minutes at most, a guard against a hang) until the condition
// holds or the process has ended; its exit status then, else -1.
template <typename Condition>
int waitUntil(pid_t process, Condition condition) {
  for (int tick = 0; tick < 30000; ++tick) {
    int status = 0;
    if (waitpid(process, &status, WNOHANG) == process) return status;
    if (condition()) return -1;
    usleep(10000);
  }
  return -1;
}

TEST_F(StagedSetTest, TwoRunsPublishingOneSetAtOnceLeaveOneRunsSet) {
  // The first run stops just after its first rename, with its set half
  // published; a second run publishes the same names meanwhile. It must
  // wait until the first is done (or the two would leave a mixture, each
  // saying its set was published), and both succeed: the names then hold
  // the second run's set. On each kind of file system, over an earlier set
  // and over none.
  const struct {
    const char* label;
    kez_fs_quirk_set quirks;
  } fileSystems[] = {{"ext4", {}},
                     {"exfat", kez_fs_quirks::exfat()},
                     {"smb", kez_fs_quirks::smb()},
                     {"sftp", kez_fs_quirks::sftp()}};
  const std::string pauseFile = dir_ + "/paused";
  int round = 0;
  for (const auto& fileSystem : fileSystems) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(fileSystem.label) + (earlier ? ", over an earlier set" : ""));
      folder_ = dir_ + "/together" + std::to_string(round++);
      ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
      if (earlier) {
        std::ofstream(in("a")) << "earlier a";
        std::ofstream(in("b")) << "earlier b";
      }
      // A child that publishes a and b, each holding the run's name.
      auto start = [this](const char* run, kez_fs_quirk_set quirks) {
        const pid_t child = fork();
        if (child != 0) return child;
        kez_fs_quirks::Scope scope(quirks);
        std::vector<std::unique_ptr<StagedFile>> files;
        std::vector<StagedFile*> set;
        for (const char* name : {"a", "b"}) {
          files.push_back(std::make_unique<StagedFile>(in(name)));
          if (!files.back()->open()) std::_Exit(2);
          fputs(run, files.back()->stream());
          set.push_back(files.back().get());
        }
        std::_Exit(StagedFile::publishSet(set).published ? 0 : 3);
      };
      kez_fs_quirk_set pausing = fileSystem.quirks;
      pausing.pause_after = ".tmp";
      pausing.pause_file = pauseFile.c_str();
      const pid_t first = start("first", pausing);
      ASSERT_GT(first, 0);
      int firstStatus = waitUntil(first, [&] { return access(pauseFile.c_str(), F_OK) == 0; });
      ASSERT_EQ(firstStatus, -1) << "the first run ended before it paused";
      const pid_t second = start("second", fileSystem.quirks);
      ASSERT_GT(second, 0);
      int secondStatus = waitUntil(second, [&] { return waitsForALock(second); });
      unlink(pauseFile.c_str());
      ASSERT_EQ(waitpid(first, &firstStatus, 0), first);
      if (secondStatus == -1) {
        ASSERT_EQ(waitpid(second, &secondStatus, 0), second);
      }
      EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus;
      EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
      EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(get("a"), "second");
      EXPECT_EQ(get("b"), "second");
    }
  }
}

TEST_F(StagedFileTest, AReplacingPublishWhoseDirectoryCannotBeFlushedKeepsTheNewFile) {
  scratch_.put("out", "old");
  StagedFile file(dir_ + "/out");
  ASSERT_TRUE(file.open());
  fputs("new", file.stream());
  {
    failing_fsync::Scope failing(failing_fsync::Fail::kDirectories);
    EXPECT_EQ(file.publish(StagedFile::kReplaceExisting), StagedFile::kFailed);
  }
  EXPECT_EQ(file.failure(), StagedFile::kDirectoryNotFlushed);
  file.discard();
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
  EXPECT_EQ(scratch_.get("out"), "new");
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

  // Sends SIGTERM to the child after a random pause of at least `least`
  // and under `least + spread` microseconds, and waits for the signal to
  // end it.
  static void terminateAtRandom(pid_t child, int least, int spread) {
    usleep(static_cast<useconds_t>(least + rand() % spread));
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
};

TEST_F(StagedFileSignalTest, EachCleanupSignalRemovesEveryUnpublishedTemporary) {
  // Also on an SMB share, which removes no file that is still open, and
  // answers EBUSY a moment after its close.
  const struct {
    const char* label;
    kez_fs_quirk_set quirks;
  } fileSystems[] = {{"ext4", {}}, {"smb", kez_fs_quirks::smb()}};
  for (const auto& fileSystem : fileSystems) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      SCOPED_TRACE(std::string(fileSystem.label) + ", " + strsignal(signalNumber));
      EXPECT_EXIT(
          {
            kez_fs_quirks::Scope quirks(fileSystem.quirks);
            std::exit(stageAndRaise(signalNumber));
          },
          ::testing::KilledBySignal(signalNumber), "");
      EXPECT_EQ(entries(), std::vector<std::string>{"published"});
      unlink((dir_ + "/published").c_str());
    }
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
    ASSERT_NO_FATAL_FAILURE(terminateAtRandom(child, 1000, 4000));
    for (const std::string& name : entries()) EXPECT_EQ(name, "kept") << "round " << round;
  }
}

TEST_F(StagedFileSignalTest, ASignalWhileASetIsPublishedFindsOneWholeSet) {
  // A child publishes sets of three files, each file of a set holding the
  // same generation, over the set before without pause; the signal comes
  // at a random moment, often while the names change. Afterwards the three
  // names hold one generation (or none yet) and no temporary is left.
  srand(static_cast<unsigned>(getpid()));
  const std::vector<std::string> names = {"a", "b", "c"};
  for (int round = 0; round < 30; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StagedFile::installSignalCleanup();
      for (int generation = 0; generation < 1000000; ++generation) {
        std::vector<std::unique_ptr<StagedFile>> files;
        std::vector<StagedFile*> set;
        for (const std::string& name : names) {
          files.push_back(std::make_unique<StagedFile>(dir_ + "/" + name));
          if (!files.back()->open()) std::_Exit(2);
          fprintf(files.back()->stream(), "%d", generation);
          set.push_back(files.back().get());
        }
        if (!StagedFile::publishSet(set).published) std::_Exit(3);
      }
      std::_Exit(0);
    }
    ASSERT_NO_FATAL_FAILURE(terminateAtRandom(child, 2000, 20000));
    const std::vector<std::string> found = entries();
    if (found.empty()) continue;
    ASSERT_EQ(found, names) << "round " << round;
    EXPECT_EQ(scratch_.get("b"), scratch_.get("a")) << "round " << round;
    EXPECT_EQ(scratch_.get("c"), scratch_.get("a")) << "round " << round;
  }
}

}  // namespace
