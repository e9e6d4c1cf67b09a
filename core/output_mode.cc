#include "output_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_sync.h"

namespace {

mode_t umaskAtStart() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

const mode_t g_umask_at_start = umaskAtStart();

// A file system without permissions, or a group this process may not give.
bool refused(int error) { return error == ENOSYS || error == ENOTSUP || error == EPERM; }

constexpr mode_t kGroupBits = 070;

// The group a file created in path's folder gets.
bool groupOfNewFileIn(const std::string& path, gid_t* group) {
  struct stat folder;
  if (stat(folderOf(path).c_str(), &folder) != 0) return false;
  *group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : getegid();
  return true;
}

}  // namespace

mode_t plainCreateMode() { return 0666 & ~g_umask_at_start; }

mode_t sourceBitsOf(int descriptor) {
  struct stat source;
  if (fstat(descriptor, &source) != 0) return 0600;
  return source.st_mode & 0777;
}

mode_t sourceBitsOf(const std::string& path) {
  struct stat source;
  if (stat(path.c_str(), &source) != 0) return kNoSource;
  return source.st_mode & 0777;
}

OutputMode OutputMode::forName(const std::string& path, mode_t sourceBits) {
  OutputMode wanted;
  wanted.sourceBits = sourceBits & 0777;
  wanted.mode = plainCreateMode() & wanted.sourceBits;
  struct stat earlier;
  if (lstat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
    wanted.mode = earlier.st_mode & 0777 & wanted.sourceBits;
    wanted.replacesFile = true;
    wanted.group = earlier.st_gid;
    gid_t created;
    wanted.groupAtCreation = groupOfNewFileIn(path, &created) && created == earlier.st_gid;
  }
  return wanted;
}

mode_t OutputMode::creationMode() const {
  // The umask narrows it further, as it narrows a plain create.
  if (!replacesFile) return 0666 & sourceBits;
  return groupAtCreation ? mode : mode & ~kGroupBits;
}

bool OutputMode::giveTo(int descriptor) const {
  struct stat now;
  if (fstat(descriptor, &now) != 0) return false;
  mode_t given = mode;
  // The group first: a change of group may clear bits that the mode sets.
  if (replacesFile && now.st_gid != group) {
    if (fchown(descriptor, static_cast<uid_t>(-1), group) != 0) {
      if (!refused(errno)) return false;
      // Not the earlier group: no group may read what it could.
      given &= ~kGroupBits;
    }
  }
  if ((now.st_mode & 0777) == given) return true;
  if (fchmod(descriptor, given) == 0) return true;
  if (!refused(errno)) return false;
  // Refused: what the file has stays, unless a group that is not the
  // earlier one could then use it.
  if (replacesFile && now.st_gid != group && (now.st_mode & kGroupBits & ~given) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}
