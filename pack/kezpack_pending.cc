#include "kezpack_pending.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KEZPACK {

namespace {

// One output is written at a time (the programs are single-threaded), so one
// slot is enough for the signal handler.
char g_active_temporary[PATH_MAX + 16];

void setActive(const std::string& path) {
  if (path.size() >= sizeof g_active_temporary) return;
  memcpy(g_active_temporary, path.c_str(), path.size() + 1);
}

void clearActive() { g_active_temporary[0] = '\0'; }

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

PendingFile::PendingFile(std::string finalPath)
    : final_path_(std::move(finalPath)), stream_(nullptr), published_(false) {}

PendingFile::~PendingFile() {
  if (!published_) discard();
}

bool PendingFile::open() {
  if (stream_ != nullptr || !temp_path_.empty()) return false;
  std::string pattern = final_path_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates with O_CREAT | O_EXCL and mode 0600.
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  temp_path_ = name.data();
  setActive(temp_path_);
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool PendingFile::close() {
  if (stream_ == nullptr) return false;
  bool ok = fflush(stream_) == 0;
  ok = fchmod(fileno(stream_), 0666 & ~currentUmask()) == 0 && ok;
  ok = fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  return ok;
}

PendingFile::Outcome PendingFile::publish() {
  if (stream_ != nullptr || temp_path_.empty() || published_) return kFailed;
  if (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
                RENAME_NOREPLACE) == 0) {
    published_ = true;
  } else if (errno == EEXIST) {
    return kFinalExists;
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // A file system without an atomic no-replace rename: link() refuses an
    // existing name just the same, and the temporary name then goes.
    if (link(temp_path_.c_str(), final_path_.c_str()) != 0) {
      return errno == EEXIST ? kFinalExists : kFailed;
    }
    published_ = true;
    unlink(temp_path_.c_str());
  } else {
    return kFailed;
  }
  clearActive();
  return kPublished;
}

void PendingFile::discard() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty() && !published_) {
    unlink(temp_path_.c_str());
    clearActive();
    temp_path_.clear();
  }
}

const char* PendingFile::activeTemporary() { return g_active_temporary; }

}  // namespace KEZPACK
