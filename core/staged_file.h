// StagedFile: one output, written under a temporary beside its final name
// (staged_names.h) and given that name only once it is whole, so that no
// run, failed, interrupted or killed, leaves a partial file under a name the
// user will open. Every output of every program is published through one of
// these; docs/publishing.md gives the rules they keep on each kind of file
// system and what each kind of run can leave.
//
// A file is published on its own (publish) or with others that belong
// together (publishSet, staged_set.h); either way the data are flushed and
// the file closed first, the folder is locked against other runs
// (publish_lock.h), and the folder is flushed after the rename (file_sync.h).
// A signal that ends the run removes every temporary not yet published
// (installSignalCleanup, staged_cleanup.h).
//
// Ownership: the object owns the stream and the temporary it made (an
// adopted one stays its maker's: nothing here removes it); callers borrow
// the stream and never close it. Destroying the object unpublished closes
// and removes the temporary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "output_mode.h"
#include "staged_cleanup.h"
#include "status.h"

class StagedFile {
 public:
  enum Outcome { kPublished, kFinalExists, kFailed };
  enum Replace { kReplaceExisting, kNeverReplace };
  // The step that failed last, for the failure text: the data (a write, the
  // change of permissions, the flush or the close), the name (the rename,
  // or what it needs first), or the directory's flush after it.
  enum Failure { kNoFailure, kDataNotWritten, kNotRenamed, kDirectoryNotFlushed };

  // sourceBits: the permission bits of the file the output is made from,
  // which its mode never exceeds (OutputMode); kNoSource for none.
  explicit StagedFile(std::string finalPath, mode_t sourceBits = kNoSource);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary, exclusively, with the mode the output is to have
  // (OutputMode); false when that is not possible.
  bool open();
  // Takes over a temporary that another made, wrote and keeps (descriptor,
  // open, and the name it has beside the final one): close and publish then
  // take the same steps as for one made by open, but nothing here ever
  // removes it. The descriptor is the object's from now on; false (and
  // closed) when the object already has a temporary.
  bool adopt(int descriptor, std::string tempPath);
  FILE* stream() const { return stream_; }
  // Gives the file its mode and group, flushes the stream and the file to
  // the disk and closes it; false when any write so far, the change of
  // permissions, the flush or the close itself failed, so the data may not
  // all have reached the disk. Closing twice is harmless and keeps the
  // first outcome.
  bool close();
  // Closes if still open, then gives the temporary its final name and
  // flushes the directory. kNeverReplace never replaces what stands at the
  // final name (kFinalExists; rename_no_replace.h); kReplaceExisting is
  // publishSet with this file alone. kFailed leaves the final name as it
  // was, but where only the directory's flush failed: the file is then
  // published (isPublished), under a name that may not outlast a crash.
  Outcome publish(Replace replace);

  // An earlier file at a final name that is not where it was, or that has a
  // name it did not have before the run.
  struct Displaced {
    std::string finalPath;
    std::string keptPath;  // where the earlier file is now
  };
  // The outcome of publishSet: on failure, the file that failed, and whether
  // its data or its directory (rather than its rename) could not be
  // written; every earlier file that a failed set could not put back
  // (displaced, its final name then empty); and every kept name of an
  // earlier file that could not be removed (keptBehind: a second name or a
  // copy of the earlier file, left beside it).
  struct SetOutcome {
    bool published = true;
    const StagedFile* failed = nullptr;
    bool unwritten = false;
    std::vector<Displaced> displaced;
    std::vector<Displaced> keptBehind;
  };
  // Publishes the files as one, each replacing what its final name holds:
  // either every file takes its final name, or none does and each final
  // name holds what it held before (staged_set.h). Closes the files still
  // open; the files that are not published stay so, for the caller to
  // discard.
  static SetOutcome publishSet(const std::vector<StagedFile*>& files);
  // Closes (if still open) and removes the temporary; open() may then be
  // called again.
  void discard();

  const std::string& finalPath() const { return final_path_; }
  const std::string& tempPath() const { return temp_path_; }
  bool isPublished() const { return published_; }
  // A second name of the published file that a no-replace publish could
  // not remove (the temporary's, after a hard link): empty where none. It
  // stays on the clean-up record, and the end of the object tries again.
  const std::string& strayPath() const { return stray_path_; }
  // Why the last close or publish failed: the step, and the system's error
  // number for it (0 where none is known, as for a failed write through the
  // stream).
  Failure failure() const { return failure_; }
  int failureErrno() const { return failure_errno_; }
  // The same failure as a Status: an I/O error carrying the error number,
  // with the system's words for it as its text ("" where none is known);
  // ok where nothing failed.
  Status failureStatus() const;

  // Makes INT, TERM, HUP, QUIT and PIPE remove every unpublished temporary
  // before they end the process (each unless it was ignored at the start,
  // as under nohup), and makes a write past the file size limit fail
  // (SIGXFSZ ignored) instead of ending the process silently.
  static void installSignalCleanup();

 private:
  friend class StagedSet;

  // Records the step that failed, with errno as it stands.
  void fail(Failure step);
  // Closes the stream, its descriptor leaving the clean-up record first.
  // The result of fclose.
  int closeStream();
  // The temporary has taken the final name: it leaves the record.
  void tookFinalName();
  // The temporary's name is gone without being published (a set put back).
  void lostTemporary();

  std::string final_path_;
  mode_t source_bits_;
  std::string temp_path_;  // empty until open succeeds and after discard
  staged_cleanup::Record record_;  // linked while temp_path_ names a file
  FILE* stream_ = nullptr;
  bool failed_ = false;
  bool published_ = false;
  Failure failure_ = kNoFailure;
  int failure_errno_ = 0;
  bool owns_temporary_ = true;  // false for an adopted one
  std::string stray_path_;
};
