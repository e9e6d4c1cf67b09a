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
  // Flushes and closes the stream; false when any write so far, the change
  // of permissions or the close itself failed (a full disk shows here at the
  // latest), so the data may not all have reached the file. Closing twice is
  // harmless and keeps the first outcome.
  bool close();
  // Closes if still open, then gives the temporary its final name.
  Outcome publish(Replace replace);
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
  std::string final_path_;
  std::string temp_path_;  // empty until open succeeds and after discard
  staged_cleanup::Record record_;  // linked while temp_path_ names a file
  FILE* stream_ = nullptr;
  bool failed_ = false;
  bool published_ = false;
};
