#include "kez2staged.h"

#include "same_file.h"

void Kez2OutputSet::protect(const std::string& path) { protected_path_ = path; }

StagedFile* Kez2OutputSet::create(const std::string& finalPath) {
  if (!protected_path_.empty() && isSameFile(finalPath, protected_path_)) return nullptr;
  auto file = std::make_unique<StagedFile>(finalPath);
  if (!file->open()) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

std::string Kez2OutputSet::publishAll() {
  for (const auto& file : files_) {
    std::string failure;
    if (!file->close()) {
      failure = "FAILURE, unable to write output file " + file->finalPath();
    } else if (file->publish(StagedFile::kReplaceExisting) != StagedFile::kPublished) {
      failure = "FAILURE, unable to rename " + file->tempPath() + " to " + file->finalPath();
    } else {
      continue;
    }
    discardAll();
    return failure;
  }
  return "";
}

void Kez2OutputSet::discardAll() {
  for (const auto& file : files_) {
    if (!file->isPublished()) file->discard();
  }
}
