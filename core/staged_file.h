// StagedFile: an output file that appears under its final name only once it
// is complete.
//
// Every program of the suite writes its results through one of these, so
// that a failed or interrupted run never leaves a partial file under the name
// the user will open. The data go to a temporary beside the final name (same
// folder, so the last step is a rename, not a copy), created exclusively and
// readable by its owner only while it is incomplete; closing gives it the
// permissions a plain create would have left it with (OutputMode: those of
// the file it replaces, else 0666 less the umask). The temporary is named
// "<final name>.tmpXXXXXX", the final name cut short where that would be
// longer than the folder allows a name to be: wherever the final name can
// be created, so can its temporary. Publishing either replaces what the
// final name holds (a converter's output written again) or never replaces
// anything, whether it existed before the run or appeared during it (an
// unpacked dataset); both work on file systems without hard links or an
// atomic no-replace rename (exFAT, FAT, many SMB and FUSE mounts), where a
// plain create works.
//
// A published file lasts through a crash: its data are flushed to the disk
// before it takes its final name, and the directory that holds the name
// after (where the file system can flush a directory at all, file_sync.h);
// only then does it count as published. Several files that belong together
// (a data file and the script that reads it) are published as one set by
// publishSet: all of them or none.
//
// A signal that ends the run must not leave temporaries behind either:
// every temporary that exists and is not yet published is on a record
// (staged_cleanup), and each program that stages outputs calls
// installSignalCleanup before it stages any, whose handler removes them all.
// What no handler sees (a kill, a crash, a power cut) can leave:
// - the temporaries of the files not yet published, and, where a
//   no-replace publish took the final name by a hard link, the temporary
//   as a second name of the published file;
// - in the instant between the claim of a final name that a no-replace
//   publish makes where neither a no-replace rename nor hard links exist,
//   and the rename over it, an empty file under that final name;
// - while a set is published, any point of its steps: each earlier file
//   under its kept name "<final name>.keptXXXXXX", as a second name while
//   its final name still leads to it, else as its only name, the final
//   name then empty (the file moved aside, where there are no hard links)
//   or holding its new file; some earlier files already back under their
//   names (a set that failed) or already gone (a set whose new files all
//   hold their names, being committed); and an empty file under a kept
//   name, made to find or claim a free one. So a set can be left part old
//   and part new, with names empty: the kept names hold what the earlier
//   set held, for the user to put back, and no later run removes them.
//
// Ownership: the object owns the stream and the temporary; callers borrow
// the stream and never close it themselves. Destroying the object
// unpublished closes and removes the temporary. An earlier file kept aside
// belongs to the user: nothing here removes it but the commit of the set
// that replaces it, and a set that cannot put it back leaves it under its
// kept name and says so.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "staged_cleanup.h"

class StagedFile {
 public:
  enum Outcome { kPublished, kFinalExists, kFailed };
  enum Replace { kReplaceExisting, kNeverReplace };
  // The step that failed last, for the failure text: the data (a write, the
  // change of permissions, the flush or the close), the name (the rename,
  // or what it needs first), or the directory's flush after it.
  enum Failure { kNoFailure, kDataNotWritten, kNotRenamed, kDirectoryNotFlushed };

  explicit StagedFile(std::string finalPath);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary, exclusively; false when that is not possible.
  bool open();
  FILE* stream() const { return stream_; }
  // Flushes the stream and the file to the disk and closes it; false when
  // any write so far, the change of permissions, the flush or the close
  // itself failed (a full disk or an I/O error shows here at the latest), so
  // the data may not all have reached the disk. Closing twice is harmless
  // and keeps the first outcome.
  bool close();
  // Closes if still open, then gives the temporary its final name and
  // flushes the directory. kFailed leaves the final name as it was:
  // replacing, as publishSet with this file alone does.
  Outcome publish(Replace replace);

  // An earlier file that a failed set could not put back under its name.
  struct Displaced {
    std::string finalPath;
    std::string keptPath;  // where the earlier file is now
  };
  // The outcome of publishSet: on failure, the file that failed, and whether
  // its data or its directory (rather than its rename) could not be
  // written; and every earlier file that is not back under its name.
  struct SetOutcome {
    bool published = true;
    const StagedFile* failed = nullptr;
    bool unwritten = false;
    std::vector<Displaced> displaced;
  };
  // Publishes the files as one, each replacing what its final name holds:
  // either every file takes its final name, or none does and each final
  // name holds what it held before. An earlier file at a final name is kept
  // aside (a second name of it, or, without hard links, the file itself
  // moved to that name) until every rename has succeeded and the
  // directories are flushed, and is put back when one fails; one whose put
  // back fails too stays under its kept name, is reported in `displaced`,
  // and its final name is left empty rather than holding a file of the
  // failed set. A directory at a final name, or another user's file that a
  // sticky folder keeps from being replaced, fails the set before anything
  // changes. Closes the files still open. The files that are not published
  // stay unpublished, for the caller to discard. No clean-up signal is
  // handled while the names change, so an interrupt finds either the
  // earlier set or the new one, never a mixture.
  static SetOutcome publishSet(const std::vector<StagedFile*>& files);
  // Closes (if still open) and removes the temporary; open() may then be
  // called again.
  void discard();

  const std::string& finalPath() const { return final_path_; }
  const std::string& tempPath() const { return temp_path_; }
  bool isPublished() const { return published_; }
  // Why the last close or publish failed: the step, and the system's error
  // number for it (0 where none is known, as for a failed write through the
  // stream).
  Failure failure() const { return failure_; }
  int failureErrno() const { return failure_errno_; }

  // Makes INT, TERM, HUP, QUIT and PIPE remove every unpublished temporary
  // before they end the process (each unless it was ignored at the start,
  // as under nohup), and makes a write past the file size limit fail
  // (SIGXFSZ ignored) instead of ending the process silently.
  static void installSignalCleanup();

 private:
  // The steps of publishSet, all inside its SignalBlock.
  bool keepAside();
  bool swapIn();
  // False when the earlier file could not take its name back: kept_path_
  // then still names where it is.
  bool putBack();
  void commit();
  // Records the step that failed, with errno as it stands.
  void fail(Failure step);

  std::string final_path_;
  std::string temp_path_;  // empty until open succeeds and after discard
  staged_cleanup::Record record_;  // linked while temp_path_ names a file
  FILE* stream_ = nullptr;
  bool failed_ = false;
  bool published_ = false;
  Failure failure_ = kNoFailure;
  int failure_errno_ = 0;
  // While a set is published: the kept name of the earlier file at the
  // final name, whether the file itself moved there (no second name to be
  // had), and whether the temporary has taken the final name.
  std::string kept_path_;
  bool kept_by_moving_ = false;
  bool swapped_ = false;
};
