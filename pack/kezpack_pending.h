// KEZPACK::PendingFile: an output file that appears under its final name only
// once it is complete.
//
// The packer writes every output through one of these, so that a failed or
// interrupted run never leaves a partial file under the name the user will
// open. The data go to a temporary file beside the final name (same folder,
// so the last step is a rename, not a copy), created exclusively and readable
// by its owner only while it is incomplete. Publishing gives it the final name
// in one step that never replaces an entry of that name, whether it existed
// before the run or appeared during it. The object owns the stream and the
// temporary: destroying it unpublished closes and removes the temporary.
#pragma once

#include <cstdio>
#include <string>

namespace KEZPACK {

class PendingFile {
 public:
  enum Outcome { kPublished, kFinalExists, kFailed };

  explicit PendingFile(std::string finalPath);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary, exclusively; false when that is not possible.
  bool open();
  FILE* stream() const { return stream_; }
  // Closes the stream once, after giving the file the permissions a plain
  // create would have given it; false when the close failed, so the data
  // may not all have reached the file.
  bool close();
  // Gives the closed temporary its final name without replacing anything.
  Outcome publish();
  // Closes (if still open) and removes the temporary; open() may then be
  // called again.
  void discard();

  const std::string& temporaryPath() const { return temp_path_; }

  // The temporary of the file now being written, "" when none: a handler of
  // an interrupting signal removes it (reading it is async-signal-safe).
  static const char* activeTemporary();

 private:
  std::string final_path_;
  std::string temp_path_;
  FILE* stream_;
  bool published_;
};

}  // namespace KEZPACK
