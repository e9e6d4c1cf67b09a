// Kez2OutputSet: the data outputs of one conversion, written under temporary
// names and put under their final names only when the whole run has
// succeeded.
//
// A run that fails (a write error, a record that does not parse, an
// exception) must leave no partial file under a final name. Each output is
// therefore a StagedFile; publishAll moves them to their final names
// (replacing older results of those names) once the driver knows the run
// succeeded, all of them or none, so that a format that writes several files
// never leaves a new data file beside an old script; discardAll, or the
// destructor, removes whatever was not published. Files that are
// diagnostics rather than results (the log, "fields.kez") do not go through
// here.
//
// The set also keeps the identities of the files the run reads (the
// dataset, the field lists, the encoding file): no output may replace one,
// and the driver asks the same of the log and the field list.
//
// Ownership: the set owns its staged files; a writer borrows the stream of
// the file it created until it closes it, and never closes the stream
// itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output_mode.h"
#include "same_file.h"
#include "staged_file.h"

class Kez2OutputSet {
 public:
  // A file the run reads, by the name it has now (nothing when there is no
  // such file) or by its identity: no output may replace it.
  void protect(const std::string& path);
  void protect(const FileIdentity& identity);
  // Whether path leads to a file that protect was given.
  bool isProtected(const std::string& path) const;
  // What follows a format's text for a file it could not create, when the
  // file would replace a protected one: why, and what to do instead.
  static const char kReplacesInput[];
  // Why alone, for the log, whose name -o does not change.
  static const char kReadByTheRun[];
  // The permission bits of the dataset, which no output's mode exceeds
  // (OutputMode); kNoSource until the dataset is open.
  void setSourceBits(mode_t bits) { source_bits_ = bits; }
  mode_t sourceBits() const { return source_bits_; }
  // A new staged file for the final name, already open; null when it cannot
  // be created or would replace a protected file (*refusal, when given, is
  // then kReplacesInput, else empty). Owned by the set.
  StagedFile* create(const std::string& finalPath, std::string* refusal = nullptr);
  // Publishes every file, as one set. The empty text on success, otherwise
  // the failure, which names the step that failed (a write, a rename, the
  // flush of a directory, with the system's reason for the last); every
  // file is then discarded and each final name holds what it held before,
  // but for an earlier file that could not be put back: the text then names
  // where each such file is now (notPutBack).
  std::string publishAll();
  // What follows the failure text of a set whose earlier files could not
  // all be put back: for each, "; the earlier <final name> could not be
  // put back and is now <its kept name>"; empty when every one is back.
  static std::string notPutBack(const StagedFile::SetOutcome& outcome);
  // For each earlier file that a published set kept aside and could not
  // remove after: "the earlier <final name> is still beside it as <kept
  // name>, which could not be removed", a caveat for the run, whose
  // outputs are whole.
  static std::vector<std::string> keptBehind(const StagedFile::SetOutcome& outcome);
  // What keptBehind gave for the last publishAll.
  const std::vector<std::string>& leftBeside() const { return left_beside_; }
  void discardAll();
  size_t size() const { return files_.size(); }

 private:
  std::vector<FileIdentity> protected_;
  mode_t source_bits_ = kNoSource;
  std::vector<std::unique_ptr<StagedFile>> files_;
  std::vector<std::string> left_beside_;
};
