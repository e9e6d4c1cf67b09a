/*
 * Tests for Kez2OutputSet, which stages each output file under a temporary name beside its final
 * name and renames it into place on publishAll. The tests check that discardAll or destruction
 * removes every temporary and keeps an older result, and that several files are published together
 * or not at all. They also cover refusing any target that is a protected input (followed through
 * hard and symbolic links), the failure texts publishAll returns, and a write error. Each test
 * works in its own TestTempDir, and publishAll returns "" on success.
 */
#include "kez2staged.h"
#include "test_failing_fsync.h"
#include "test_temp_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The fixture gives each test a fresh scratch directory: path() gives a full name inside it and
// entries() the names it currently holds.
class Kez2StagedTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }
  TestTempDir scratch_{"kez2staged"};
  // dir_ binds to scratch_.dir, so it must stay declared after scratch_, which members construct
  // first.
  const std::string& dir_ = scratch_.dir;
};

TEST_F(Kez2StagedTest, WritesBesideTheFinalNameAndPublishesByRename) {
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path("data.csv"));
  ASSERT_NE(file, nullptr);
  // rfind(prefix, 0) == 0 is a prefix test: the temporary is the final name plus ".tmp" and
  // exactly six more characters.
  EXPECT_EQ(file->tempPath().rfind(path("data.csv.tmp"), 0), 0u) << file->tempPath();
  EXPECT_EQ(file->tempPath().size(), path("data.csv.tmp").size() + 6);
  std::fputs("a,b\n", file->stream());
  // Stripping the directory and its slash leaves the bare name; before publishing, only the
  // temporary exists.
  EXPECT_EQ(entries(), std::vector<std::string>{file->tempPath().substr(dir_.size() + 1)});
  EXPECT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
  EXPECT_EQ(scratch_.get("data.csv"), "a,b\n");
}

TEST_F(Kez2StagedTest, PublishedFileHasTheUsualPermissions) {
  // With umask 022 the published file must be 0644, as an ordinary create (0666 less the mask)
  // would give, and not a narrower mode left over from the temporary.
  mode_t old = umask(022);
  Kez2OutputSet outputs;
  ASSERT_NE(outputs.create(path("out.txt")), nullptr);
  EXPECT_EQ(outputs.publishAll(), "");
  // The old mask is put back before the checks.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path("out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Kez2StagedTest, DiscardAndDestructionLeaveNothingAndKeepAnOldResult) {
  scratch_.put("data.csv", "old\n");
  {
    Kez2OutputSet outputs;
    StagedFile* file = outputs.create(path("data.csv"));
    ASSERT_NE(file, nullptr);
    std::fputs("partial", file->stream());
    // Discarding removes the partial temporary and leaves the earlier data.csv untouched.
    outputs.discardAll();
    EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
    // The set stays usable after discardAll; this second temporary is left for the destructor to
    // remove.
    StagedFile* second = outputs.create(path("data.r"));
    ASSERT_NE(second, nullptr);
    std::fputs("partial", second->stream());
  }
  // Leaving the scope destroyed the set, so its remaining temporary is gone as well and the old
  // content survives.
  EXPECT_EQ(entries(), std::vector<std::string>{"data.csv"});
  EXPECT_EQ(scratch_.get("data.csv"), "old\n");
}

TEST_F(Kez2StagedTest, SeveralFilesArePublishedTogether) {
  Kez2OutputSet outputs;
  for (const char* name : {"d.raw", "d.dct", "d.do"}) {
    StagedFile* file = outputs.create(path(name));
    ASSERT_NE(file, nullptr);
    std::fputs(name, file->stream());
  }
  // size() counts the staged files, one for each create.
  EXPECT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs.publishAll(), "");
  for (const char* name : {"d.raw", "d.dct", "d.do"}) EXPECT_EQ(scratch_.get(name), name);
  // Only the three final names remain, with no temporary left.
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(Kez2StagedTest, CannotCreateInAMissingDirectory) {
  Kez2OutputSet outputs;
  // create gives null when its temporary cannot be made, and nothing is added to the set.
  EXPECT_EQ(outputs.create(path("missing/data.csv")), nullptr);
  EXPECT_EQ(outputs.size(), 0u);
}

TEST_F(Kez2StagedTest, RefusesToReplaceTheProtectedInput) {
  scratch_.put("data.csv", "input\n");
  // link.csv is a symbolic link to data.csv, so refusing it shows that protection follows the link
  // to the file.
  symlink(path("data.csv").c_str(), path("link.csv").c_str());
  Kez2OutputSet outputs;
  outputs.protect(path("data.csv"));
  EXPECT_EQ(outputs.create(path("data.csv")), nullptr);
  EXPECT_EQ(outputs.create(path("link.csv")), nullptr);
  EXPECT_NE(outputs.create(path("other.csv")), nullptr);
  // Discarding drops the accepted other.csv, so nothing is published and the input keeps its
  // content.
  outputs.discardAll();
  EXPECT_EQ(scratch_.get("data.csv"), "input\n");
}

TEST_F(Kez2StagedTest, AFailedRenameIsReportedAndDiscards) {
  mkdir(path("data.csv").c_str(), 0755);  // the final name is taken by a directory
  scratch_.put("data.csv/x", "");
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(path("data.csv"));
  ASSERT_NE(file, nullptr);
  std::string temp = file->tempPath();
  // The failure text names both the temporary and the final name.
  EXPECT_EQ(outputs.publishAll(),
            "FAILURE, unable to rename " + temp + " to " + path("data.csv"));
  // After the failed rename the temporary has been removed.
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  // The file and directory the test made are removed again.
  unlink(path("data.csv/x").c_str());
  rmdir(path("data.csv").c_str());
}

TEST_F(Kez2StagedTest, ASetIsPublishedWholeOrNotAtAll) {
  // An earlier result of two files; the new one of three cannot take its
  // last name (a directory), or its data or its directory cannot be flushed.
  // Only the last leaves the new set, as nothing of it is lost.
  struct Case {
    const char* name;
    bool blocked;
    // Which fsync calls fail while publishAll runs.
    failing_fsync::Fail flush;
  };
  const Case cases[] = {
      {"blocked", true, failing_fsync::Fail::kNothing},
      {"directory", false, failing_fsync::Fail::kDirectories},
      {"data", false, failing_fsync::Fail::kFiles},
  };
  // Each case works in its own subfolder, so nothing carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = path(c.name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/d.raw") << "old raw";
    std::ofstream(folder + "/d.dct") << "old dct";
    if (c.blocked) {
      ASSERT_EQ(mkdir((folder + "/d.do").c_str(), 0700), 0);
    }
    Kez2OutputSet outputs;
    std::string lastTemporary;
    // d.do is created last and so renamed last, which is why the blocked case names lastTemporary.
    for (const char* suffix : {".raw", ".dct", ".do"}) {
      StagedFile* file = outputs.create(folder + "/d" + suffix);
      ASSERT_NE(file, nullptr);
      std::fputs("new", file->stream());
      lastTemporary = file->tempPath();
    }
    std::string result;
    {
      // Fsync is made to fail only inside this scope, so creating and checking use the real calls.
      failing_fsync::Scope failing(c.flush);
      result = outputs.publishAll();
    }
    // Blocked names the failed rename. A directory that cannot be flushed names the first file,
    // d.raw, with the system's text for EIO. A data flush failure reports d.raw as unwritable.
    const std::string expected =
        c.blocked ? "FAILURE, unable to rename " + lastTemporary + " to " + folder + "/d.do"
        : c.flush == failing_fsync::Fail::kDirectories
            ? "FAILURE, unable to flush directory of output file " + folder +
                  "/d.raw - input/output error"
            : "FAILURE, unable to write output file " + folder + "/d.raw";
    EXPECT_EQ(result, expected);
    // A directory that cannot be flushed after the renames: the new set,
    // whole, keeps its names.
    const bool renamed = c.flush == failing_fsync::Fail::kDirectories;
    EXPECT_EQ(scratch_.get(std::string(c.name) + "/d.raw"), renamed ? "new" : "old raw");
    EXPECT_EQ(scratch_.get(std::string(c.name) + "/d.dct"), renamed ? "new" : "old dct");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    const std::vector<std::string> earlier = {"d.dct", "d.raw"};
    const std::vector<std::string> earlierAndDirectory = {"d.dct", "d.do", "d.raw"};
    // The blocked case keeps its own d.do directory, and the renamed case has its new d.do. No
    // case leaves a temporary behind.
    EXPECT_EQ(left, c.blocked || renamed ? earlierAndDirectory : earlier);
  }
}

TEST_F(Kez2StagedTest, AnEarlierFileThatCannotBePutBackIsNamedWhereItIs) {
  // The rename of d.sas fails, and so does the put-back of the earlier
  // d.sd2, on a file system without hard links (the copy of d.sd2: the
  // larger d.sas is renamed last and needs none): the text says where that
  // file is now, and neither final name holds a file of the failed run.
  scratch_.put("d.sd2", "old sd2");
  // The larger content makes d.sas the file renamed last, as the comment above relies on.
  scratch_.put("d.sas", "old sas, the larger");
  Kez2OutputSet outputs;
  StagedFile* data = outputs.create(path("d.sd2"));
  StagedFile* program = outputs.create(path("d.sas"));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(program, nullptr);
  const std::string programTemporary = program->tempPath();
  // These quirks stand for a file system without hard links, so the earlier d.sd2 is kept as a
  // copy rather than a link.
  kez_fs_quirk_set quirks = kez_fs_quirks::exfat();
  quirks.rename_errno = EIO;
  // The two renames set to fail: d.sas's temporary onto its name, and the kept copy of d.sd2 back
  // onto d.sd2.
  quirks.rename_sources[0] = "/d.sas.tmp";
  quirks.rename_sources[1] = "/d.sd2.kept";
  std::string result;
  {
    kez_fs_quirks::Scope failing(quirks);
    result = outputs.publishAll();
  }
  std::string kept;
  // The kept copy's name has an unknown suffix after "d.sd2.kept", so it is found by prefix.
  for (const std::string& name : entries()) {
    if (name.rfind("d.sd2.kept", 0) == 0) kept = name;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(result, "FAILURE, unable to rename " + programTemporary + " to " + path("d.sas") +
                        "; the earlier " + path("d.sd2") + " could not be put back and is now " +
                        path(kept));
  // d.sd2 has no file at all; d.sas still holds the old program.
  EXPECT_EQ(entries(), (std::vector<std::string>{"d.sas", kept}));
  EXPECT_EQ(scratch_.get(kept), "old sd2");
  EXPECT_EQ(scratch_.get("d.sas"), "old sas, the larger");
}

TEST_F(Kez2StagedTest, EveryProtectedFileIsJudgedByItsIdentity) {
  scratch_.put("list.txt", "31\n");
  scratch_.put("codes.kez", "[0]");
  // keep.csv is a hard link to list.txt: the same file under another name.
  ASSERT_EQ(link(path("list.txt").c_str(), path("keep.csv").c_str()), 0);
  ASSERT_EQ(symlink("codes.kez", path("codes.sas").c_str()), 0);
  Kez2OutputSet outputs;
  outputs.protect(path("missing"));  // nothing read, nothing protected
  outputs.protect(path("list.txt"));
  FileIdentity codes;
  // Protection can also be given as an identity taken before, rather than as a path.
  ASSERT_TRUE(FileIdentity::of(path("codes.kez"), &codes));
  outputs.protect(codes);
  for (const char* name : {"list.txt", "keep.csv", "codes.kez", "codes.sas"}) {
    SCOPED_TRACE(name);
    // Each name resolves to a protected identity, through the hard link or the symbolic link, so
    // each is refused.
    EXPECT_TRUE(outputs.isProtected(path(name)));
    EXPECT_EQ(outputs.create(path(name)), nullptr);
  }
  EXPECT_FALSE(outputs.isProtected(path("other.csv")));
  EXPECT_FALSE(outputs.isProtected(path("missing")));
  EXPECT_NE(outputs.create(path("other.csv")), nullptr);
  outputs.discardAll();
  // The hard-linked file keeps its content after discarding.
  EXPECT_EQ(scratch_.get("keep.csv"), "31\n");
}

// Writes past a file-size limit into a staged file; exits 0 when the close
// reported the failure, publishing gave the write failure and no file is left.
void writePastTheSizeLimit(const std::string& finalPath) {
  // With SIGXFSZ ignored, going past the limit makes writes fail with EFBIG instead of killing the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  // A 1000-byte soft and hard limit, while the loop below writes 10 × 4096 = 40960 bytes.
  struct rlimit limit = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  Kez2OutputSet outputs;
  StagedFile* file = outputs.create(finalPath);
  // Exit code 2 means the file could not be staged; 1 means a check below failed.
  if (file == nullptr) std::_Exit(2);
  std::string temp = file->tempPath();
  std::string chunk(4096, 'x');
  for (int i = 0; i < 10; ++i) std::fputs(chunk.c_str(), file->stream());
  // The stream buffers writes, so the error may only surface when close flushes; close must report
  // it.
  bool closed = file->close();
  std::string result = outputs.publishAll();
  bool gone = access(finalPath.c_str(), F_OK) != 0 && access(temp.c_str(), F_OK) != 0;
  bool reported = result == "FAILURE, unable to write output file " + finalPath;
  // _Exit ends the child at once, running no destructors or atexit handlers.
  std::_Exit(!closed && reported && gone ? 0 : 1);
}

// A file-size limit makes writes fail with EFBIG, as a full disk would.
TEST_F(Kez2StagedTest, AWriteErrorFailsTheFileAndRemovesIt) {
  // EXPECT_EXIT runs the function in a child process, so the size limit and signal setting never
  // reach the test process.
  EXPECT_EXIT(writePastTheSizeLimit(path("big.csv")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
