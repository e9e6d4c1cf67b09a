// Kez2StagedFile and Kez2OutputSet: the data outputs of one conversion,
// written under temporary names and put under their final names only when
// the whole run has succeeded.
//
// A run that fails (a write error, a record that does not parse, an
// exception) must leave no partial file under a final name. Each output is
// therefore created as "<final name>.tmpXXXXXX" in the final name's own
// directory (so the last step is a rename within one file system) and moved
// to its final name by publishAll once the driver knows the run succeeded;
// discardAll, or the destructor, removes whatever was not published. A format
// that writes several files creates each through the same set, and they are
// published together. Files that are diagnostics rather than results (the
// log, "fields.kez") do not go through here.
//
// Ownership: the set owns its staged files; a writer borrows the stream of
// the file it created until it closes it, and never closes the stream
// itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Kez2StagedFile {
 public:
  explicit Kez2StagedFile(std::string finalPath);
  ~Kez2StagedFile();  // discards the file unless it was published
  Kez2StagedFile(const Kez2StagedFile&) = delete;
  Kez2StagedFile& operator=(const Kez2StagedFile&) = delete;

  // Creates the temporary file, with the permissions a plainly created file
  // would get; false when it cannot be created.
  bool open();
  FILE* stream() const { return stream_; }
  // Flushes and closes the stream; false when any write so far or the close
  // itself failed (a full disk shows here at the latest). Closing twice is
  // harmless and keeps the first outcome.
  bool close();
  // Closes, then renames the temporary file to the final name; false when
  // the file failed or the rename did.
  bool publish();
  // Closes and removes the temporary file.
  void discard();

  const std::string& finalPath() const { return final_path_; }
  const std::string& tempPath() const { return temp_path_; }
  bool isPublished() const { return published_; }

 private:
  std::string final_path_;
  std::string temp_path_;  // empty until open succeeds
  FILE* stream_ = nullptr;
  bool failed_ = false;
  bool published_ = false;
};

class Kez2OutputSet {
 public:
  // A file that no output may replace: the input of the run. An output whose
  // final name already is that file is refused by create.
  void protect(const std::string& path);
  // A new staged file for the final name, already open; null when it cannot
  // be created or would replace the protected file. Owned by the set.
  Kez2StagedFile* create(const std::string& finalPath);
  // Publishes every file in creation order. The empty text on success,
  // otherwise the failure; the files not yet published are then discarded.
  std::string publishAll();
  void discardAll();
  size_t size() const { return files_.size(); }

 private:
  std::string protected_path_;
  std::vector<std::unique_ptr<Kez2StagedFile>> files_;
};
