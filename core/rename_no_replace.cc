#include "rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "name_removal.h"

namespace {

bool taken(const char* path) {
  struct stat entry;
  return lstat(path, &entry) == 0 || errno != ENOENT;
}

// Renames from to to where nothing stands at to now.
bool renameToFreeName(const char* from, const char* to) {
  if (taken(to)) {
    errno = EEXIST;
    return false;
  }
  if (rename(from, to) == 0) return true;
  const int failure = errno;
  // A file system that never replaces (SFTP) refuses with EPERM what
  // appeared meanwhile.
  errno = taken(to) ? EEXIST : failure;
  return false;
}

}  // namespace

bool renameNoReplace(const std::string& from, const std::string& to, bool* oldNameLeft) {
  if (oldNameLeft != nullptr) *oldNameLeft = false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (link(from.c_str(), to.c_str()) == 0) {
    if (!removeName(from.c_str()) && oldNameLeft != nullptr) {
      *oldNameLeft = true;
    }
    return true;
  }
  if (errno == EEXIST) return false;
  return renameToFreeName(from.c_str(), to.c_str());
}
