// Kez2OutputSet: the data outputs of one conversion, written under temporary
// names and put under their final names only when the whole run has
// succeeded.
//
// A run that fails (a write error, a record that does not parse, an
// exception) must leave no partial file under a final name. Each output is
// therefore a StagedFile, moved to its final name (replacing an older result
// of that name) by publishAll once the driver knows the run succeeded;
// discardAll, or the destructor, removes whatever was not published. A format
// that writes several files creates each through the same set, and they are
// published together. Files that are diagnostics rather than results (the
// log, "fields.kez") do not go through here.
//
// Ownership: the set owns its staged files; a writer borrows the stream of
// the file it created until it closes it, and never closes the stream
// itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "staged_file.h"

class Kez2OutputSet {
 public:
  // A file that no output may replace: the input of the run. An output whose
  // final name already is that file is refused by create.
  void protect(const std::string& path);
  // A new staged file for the final name, already open; null when it cannot
  // be created or would replace the protected file. Owned by the set.
  StagedFile* create(const std::string& finalPath);
  // Publishes every file in creation order. The empty text on success,
  // otherwise the failure; the files not yet published are then discarded.
  std::string publishAll();
  void discardAll();
  size_t size() const { return files_.size(); }

 private:
  std::string protected_path_;
  std::vector<std::unique_ptr<StagedFile>> files_;
};
