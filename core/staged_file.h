// StagedFile: an output file that appears under its final name only once it
// is complete.
//
// Every program of the suite writes its results through one of these, so
// that a failed or interrupted run never leaves a partial file under the name
// the user will open. The data go to a temporary beside the final name (same
// folder, so the last step is a rename, not a copy), created exclusively and
// readable by its owner only while it is incomplete; closing gives it the
// permissions a plain create would have given it. The temporary is named
// "<final name>.tmpXXXXXX", the final name cut short where that would be
// longer than the folder allows a name to be: wherever the final name can
// be created, so can its temporary. Publishing
// either replaces what the final name holds (a converter's output written
// again) or never replaces anything, whether it existed before the run or
// appeared during it (an unpacked dataset).
//
// A published file lasts through a crash: its data are flushed to the disk
// before it takes its final name, and the directory that holds the name
// after; only then does it count as published. Several files that belong
// together (a data file and the script that reads it) are published as one
// set by publishSet: all of them or none.
//
// A signal that ends the run must not leave temporaries behind either:
// every temporary that exists and is not yet published is on a record
// (staged_cleanup), and each program that stages outputs calls
// installSignalCleanup before it stages any, whose handler removes them all.
//
// Ownership: the object owns the stream and the temporary; callers borrow
// the stream and never close it themselves. Destroying the object
// unpublished closes and removes the temporary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "staged_cleanup.h"

class StagedFile {
 public:
  enum Outcome { kPublished, kFinalExists, kFailed };
  enum Replace { kReplaceExisting, kNeverReplace };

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

  // The outcome of publishSet: on failure, the file that failed, and whether
  // its data or its directory (rather than its rename) could not be
  // written.
  struct SetOutcome {
    bool published = true;
    const StagedFile* failed = nullptr;
    bool unwritten = false;
  };
  // Publishes the files as one, each replacing what its final name holds:
  // either every file takes its final name, or none does and each final
  // name holds what it held before. An earlier file at a final name is kept
  // aside (a second name of it, a temporary beside it) until every rename
  // has succeeded and the directories are flushed, and is put back when one
  // fails; a directory at a final name, or another user's file that a
  // sticky folder keeps from being replaced, fails the set before anything
  // changes. Closes the files still open. The files that are not published
  // stay unpublished, for the caller to discard. No clean-up signal is
  // handled while the names change, so an interrupt finds either the
  // earlier set or the new one, never a mixture; only a crash in the midst
  // can leave an earlier file under its kept name.
  static SetOutcome publishSet(const std::vector<StagedFile*>& files);
  // Closes (if still open) and removes the temporary; open() may then be
  // called again.
  void discard();

  const std::string& finalPath() const { return final_path_; }
  const std::string& tempPath() const { return temp_path_; }
  bool isPublished() const { return published_; }

  // Makes INT, TERM, HUP, QUIT and PIPE remove every unpublished temporary
  // before they end the process (each unless it was ignored at the start,
  // as under nohup), and makes a write past the file size limit fail
  // (SIGXFSZ ignored) instead of ending the process silently.
  static void installSignalCleanup();

 private:
  // The steps of publishSet, all inside its SignalBlock.
  bool keepAside();
  bool swapIn();
  void putBack();
  void commit();

  std::string final_path_;
  std::string temp_path_;  // empty until open succeeds and after discard
  staged_cleanup::Record record_;  // linked while temp_path_ names a file
  FILE* stream_ = nullptr;
  bool failed_ = false;
  bool published_ = false;
  // While a set is published: a second name of the earlier file at the
  // final name (or, where no second name can be had, its name moved
  // aside), and whether the temporary has taken the final name.
  std::string kept_path_;
  bool kept_by_moving_ = false;
  bool swapped_ = false;
};
