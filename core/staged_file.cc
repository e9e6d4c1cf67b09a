#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// A signal handler can remove one temporary; the programs are
// single-threaded and write one large output at a time.
char g_active_temporary[PATH_MAX + 16];

void setActive(const std::string& path) {
  if (path.size() >= sizeof g_active_temporary) return;
  memcpy(g_active_temporary, path.c_str(), path.size() + 1);
}

void clearActive(const std::string& path) {
  if (path == g_active_temporary) g_active_temporary[0] = '\0';
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath) : final_path_(std::move(finalPath)) {}

StagedFile::~StagedFile() {
  if (!published_) discard();
}

bool StagedFile::open() {
  if (stream_ != nullptr || !temp_path_.empty() || published_) return false;
  std::string pattern = final_path_ + ".tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates with O_CREAT | O_EXCL and mode 0600.
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  temp_path_ = name.data();
  failed_ = false;
  setActive(temp_path_);
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool StagedFile::close() {
  if (stream_ != nullptr) {
    if (fflush(stream_) != 0 || ferror(stream_)) failed_ = true;
    if (fchmod(fileno(stream_), 0666 & ~currentUmask()) != 0) failed_ = true;
    if (fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

StagedFile::Outcome StagedFile::publish(Replace replace) {
  if (published_) return kPublished;
  if (!close()) return kFailed;
  if (replace == kReplaceExisting) {
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) return kFailed;
  } else if (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
                       RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return kFinalExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return kFailed;
    // A file system without an atomic no-replace rename: link() refuses an
    // existing name just the same, and the temporary name then goes.
    if (link(temp_path_.c_str(), final_path_.c_str()) != 0) {
      return errno == EEXIST ? kFinalExists : kFailed;
    }
    unlink(temp_path_.c_str());
  }
  published_ = true;
  clearActive(temp_path_);
  return kPublished;
}

void StagedFile::discard() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty() && !published_) {
    unlink(temp_path_.c_str());
    clearActive(temp_path_);
    temp_path_.clear();
  }
  failed_ = true;
}

const char* StagedFile::activeTemporary() { return g_active_temporary; }
