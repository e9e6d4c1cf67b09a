/*
 * Collects the staged output files of one run, refuses any output path that names a file the run
 * reads, and publishes or discards the files together. Paths are compared by FileIdentity, not by
 * their text, so another spelling of the same file is still caught. create must be called for each
 * output before publishAll; after a failed publishAll every unpublished file has been discarded,
 * and the failure text tells where any earlier file that could not be put back now lies.
 */
#include "kez2staged.h"

#include <algorithm>


void Kez2OutputSet::protect(const std::string& path) {
  FileIdentity identity;
  // When the path cannot be identified, for example because no file exists there yet, nothing is
  // recorded.
  if (FileIdentity::of(path, &identity)) protect(identity);
}

void Kez2OutputSet::protect(const FileIdentity& identity) {
  // A file that is already listed is not added again, so protecting the same input twice keeps the
  // list the same.
  if (std::find(protected_.begin(), protected_.end(), identity) == protected_.end()) {
    protected_.push_back(identity);
  }
}

bool Kez2OutputSet::isProtected(const std::string& path) const {
  FileIdentity identity;
  // A path that cannot be identified is never protected, so a new output name is always accepted
  // here.
  return FileIdentity::of(path, &identity) &&
         std::find(protected_.begin(), protected_.end(), identity) != protected_.end();
}

// Both texts share this prefix, so the log's reason and the output's reason read the same.
#define KEZ2_READ_BY_THE_RUN ": it would replace a file that this run reads"
const char Kez2OutputSet::kReadByTheRun[] = KEZ2_READ_BY_THE_RUN;
const char Kez2OutputSet::kReplacesInput[] =
    KEZ2_READ_BY_THE_RUN "; choose another output name with -o";
#undef KEZ2_READ_BY_THE_RUN

StagedFile* Kez2OutputSet::create(const std::string& finalPath, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  // The check runs before any temporary file is made, so a refused output leaves nothing on disk.
  if (isProtected(finalPath)) {
    if (refusal != nullptr) *refusal = kReplacesInput;
    return nullptr;
  }
  auto file = std::make_unique<StagedFile>(finalPath, source_bits_);
  // When open fails, null is returned while refusal stays empty, which callers use to tell this
  // apart from a protected path.
  if (!file->open()) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

std::string Kez2OutputSet::notPutBack(const StagedFile::SetOutcome& outcome) {
  std::string text;
  for (const StagedFile::Displaced& earlier : outcome.displaced) {
    text += "; the earlier " + earlier.finalPath + " could not be put back and is now " +
            earlier.keptPath;
  }
  return text;
}

std::vector<std::string> Kez2OutputSet::keptBehind(const StagedFile::SetOutcome& outcome) {
  std::vector<std::string> texts;
  for (const StagedFile::Displaced& earlier : outcome.keptBehind) {
    texts.push_back("the earlier " + earlier.finalPath + " is still beside it as " +
                    earlier.keptPath + ", which could not be removed");
  }
  return texts;
}

std::string Kez2OutputSet::publishAll() {
  std::vector<StagedFile*> files;
  for (const auto& file : files_) files.push_back(file.get());
  const StagedFile::SetOutcome outcome = StagedFile::publishSet(files);
  // This is reset on every call, including a failed one, so leftBeside never reports an older
  // run's files.
  left_beside_ = keptBehind(outcome);
  if (outcome.published) return "";
  const StagedFile& failed = *outcome.failed;
  std::string failure;
  // The flush case is checked first because the file's data are already complete and only the
  // name's durability failed.
  if (failed.failure() == StagedFile::kDirectoryNotFlushed) {
    // The data are whole: what failed is the flush that makes the name last.
    failure = "FAILURE, unable to flush directory of output file " + failed.finalPath();
    const Status status = failed.failureStatus();
    if (status.errorNumber() != 0) failure += " - " + status.text();
  } else if (outcome.unwritten) {
    failure = "FAILURE, unable to write output file " + failed.finalPath();
  } else {
    failure = "FAILURE, unable to rename " + failed.tempPath() + " to " + failed.finalPath();
  }
  failure += notPutBack(outcome);
  // The failure text is built before discarding, since discarding changes the state of the files
  // it names.
  discardAll();
  return failure;
}

void Kez2OutputSet::discardAll() {
  for (const auto& file : files_) {
    if (!file->isPublished()) file->discard();
  }
}
