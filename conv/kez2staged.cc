#include "kez2staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

Kez2StagedFile::Kez2StagedFile(std::string finalPath) : final_path_(std::move(finalPath)) {}

Kez2StagedFile::~Kez2StagedFile() {
  if (!published_) discard();
}

bool Kez2StagedFile::open() {
  if (stream_ != nullptr || !temp_path_.empty()) return false;
  std::string pattern = final_path_ + ".tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  temp_path_ = name.data();
  // mkstemp makes the file private (0600); the output is the user's result
  // and gets what fopen would have given it.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    ::close(fd);
    unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  return true;
}

bool Kez2StagedFile::close() {
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failed_ = true;
    if (std::fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

bool Kez2StagedFile::publish() {
  if (published_) return true;
  if (!close()) return false;
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return false;
  published_ = true;
  return true;
}

void Kez2StagedFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty() && !published_) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  failed_ = true;
}

void Kez2OutputSet::protect(const std::string& path) { protected_path_ = path; }

// Whether the two names are one existing file (also through links).
static bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Kez2StagedFile* Kez2OutputSet::create(const std::string& finalPath) {
  if (!protected_path_.empty() && sameFile(finalPath, protected_path_)) return nullptr;
  auto file = std::make_unique<Kez2StagedFile>(finalPath);
  if (!file->open()) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

std::string Kez2OutputSet::publishAll() {
  for (const auto& file : files_) {
    std::string failure;
    if (!file->close()) {
      failure = "FAILURE, unable to write output file " + file->finalPath();
    } else if (!file->publish()) {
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
