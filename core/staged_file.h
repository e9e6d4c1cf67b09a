// StagedFile: an output file that appears under its final name only once it
// is complete.
//
// Every program of the suite publishes its results through one of these, so
// that a failed or interrupted run never leaves a partial file under the name
// the user will open, and so that no program takes these steps differently
// from another. The data go to a temporary beside the final name (same
// folder, so the last step is a rename, not a copy), created exclusively and
// with the permissions the output is to have (OutputMode: those of the file
// it replaces, else 0666 less the umask; the group's only once the file has
// the group), so that its mode hangs on no change of permissions that a
// mount may refuse: nobody reads the temporary who may not read the output,
// and closing gives what is still missing. The temporary is named "<final name>.tmpXXXXXX", the final name
// cut short where that would be longer than the folder allows a name to be:
// wherever the final name can be created, so can its temporary. A download,
// which joins its parts in a temporary of its own, hands that file over
// (adopt) and has it published by the same steps. The file is closed before
// it is renamed: an SMB share refuses to rename an open file.
//
// Publishing either replaces what the final name holds (a converter's output
// written again, a download) or never replaces a file that stood there
// before the run (an unpacked dataset: renameNoReplace). Both work on every
// file system where a plain create and rename work: ext4 and tmpfs; exFAT,
// FAT and SMB, which have no hard links or no-replace rename; SFTP without
// its posix-rename extension, where a rename never replaces anything; FUSE
// mounts without links, directory flushes or permissions.
//
// A published file lasts through a crash: its data are flushed to the disk
// before it takes its final name, and the directory that holds the name
// after (where the file system can flush a directory at all, file_sync.h).
// A directory whose flush fails (EIO) leaves the whole file under its final
// name, where the earlier one is gone, and the failure says that the name
// may not outlast a crash (kDirectoryNotFlushed with isPublished()): nothing
// is lost, and nothing is said to be safe that may not be.
//
// Several files that belong together (a data file and the script that reads
// it) are published as one set by publishSet: when a step fails, all of
// them or none. Each earlier file is kept aside until the set has its names:
// as a second name (a hard link), else as a copy, but for the largest, which
// is renamed last so that nothing can fail after it; only where a rename
// never replaces (SFTP) does an earlier file move aside to its kept name,
// "<final name>.keptXXXXXX".
//
// A signal that ends the run must not leave temporaries behind either:
// every temporary that exists and is not yet published is on a record
// (staged_cleanup), and each program that stages outputs calls
// installSignalCleanup before it stages any, whose handler removes them all.
// What no handler sees (a kill, a crash, a power cut) leaves under each
// final name either what stood there before or the whole new file, never an
// empty or partial one, but where a rename never replaces (SFTP): there the
// final name of a replaced file is empty for the moment between the earlier
// file's move aside and the new file's rename. Besides, it can leave:
// - the temporaries of the files not yet published, and, where a
//   no-replace publish took the final name by a hard link, the temporary
//   as a second name of the published file;
// - while a set is published, any point of its steps: part of the set new
//   and part old; each earlier file under its kept name (a second name, a
//   copy, or, on SFTP, its only name, the final name then empty); an empty
//   file under a kept name, made to find a free one. The kept names hold
//   what the earlier set held, for the user to put back, and no later run
//   removes them.
//
// Ownership: the object owns the stream and the temporary (an adopted one
// stays its maker's: nothing here removes it); callers borrow the stream and
// never close it themselves. Destroying the object unpublished closes and
// removes the temporary. An earlier file kept aside belongs to the user:
// nothing here removes it but the commit of the set that replaces it, and a
// set that cannot put it back leaves it under its kept name and says so.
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

  // Creates the temporary, exclusively; false when that is not possible.
  bool open();
  // Takes over a temporary that another made, wrote and keeps (descriptor,
  // open, and the name it has beside the final one): close and publish then
  // take the same steps as for one made by open, but nothing here ever
  // removes it. The descriptor is the object's from now on; false (and
  // closed) when the object already has a temporary.
  bool adopt(int descriptor, std::string tempPath);
  FILE* stream() const { return stream_; }
  // Flushes the stream and the file to the disk and closes it; false when
  // any write so far, the change of permissions, the flush or the close
  // itself failed (a full disk or an I/O error shows here at the latest), so
  // the data may not all have reached the disk. Closing twice is harmless
  // and keeps the first outcome.
  bool close();
  // Closes if still open, then gives the temporary its final name and
  // flushes the directory. kFailed leaves the final name as it was, but
  // where only the directory's flush failed: the file is then published
  // (isPublished), under a name that may not outlast a crash. Replacing, as
  // publishSet with this file alone does.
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
  // aside (above) until every rename has succeeded, and is put back when one
  // fails; one whose put back fails too stays under its kept name, is
  // reported in `displaced`, and its final name is left empty rather than
  // holding a file of the failed set. A directory that cannot be flushed
  // after every rename fails the set, whose files all keep their names
  // (failed, with unwritten and kDirectoryNotFlushed). A directory at a final name, or another user's file that a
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
  // The steps of publishSet, all inside its SignalBlock.
  bool keepAside();
  bool keepCopy();
  bool swapIn();
  // The earlier file from its kept name back to the final name.
  bool restoreKept();
  // False when the earlier file could not take its name back: kept_path_
  // then still names where it is.
  bool putBack();
  void commit();
  // Records the step that failed, with errno as it stands.
  void fail(Failure step);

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
  // While a set is published: whether an earlier file stands at the final
  // name; the size of one that has no second name (-1 where it has one, or
  // none stands there); its kept name, and whether that is its only name
  // now; and whether the temporary has taken the final name.
  bool earlier_exists_ = false;
  long long unkept_size_ = -1;
  std::string kept_path_;
  bool earlier_only_kept_ = false;
  bool swapped_ = false;
};
