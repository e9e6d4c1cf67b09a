#include "rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Renames from over the empty file that this call creates at to.
bool renameOverClaim(const char* from, const char* to) {
  const int claim = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (claim < 0) return false;
  struct stat made;
  const bool known = fstat(claim, &made) == 0;
  close(claim);
  if (rename(from, to) == 0) return true;
  const int failure = errno;
  // Only the placeholder made here goes, never what may have taken its place.
  struct stat now;
  if (known && lstat(to, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    unlink(to);
  }
  errno = failure;
  return false;
}

}  // namespace

bool renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return renameOverClaim(from.c_str(), to.c_str());
}
