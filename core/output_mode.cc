#include "output_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

mode_t umaskAtStart() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

const mode_t g_umask_at_start = umaskAtStart();

// A file system without permissions, or a group this process may not give.
bool refused(int error) { return error == ENOSYS || error == ENOTSUP || error == EPERM; }

}  // namespace

mode_t plainCreateMode() { return 0666 & ~g_umask_at_start; }

OutputMode OutputMode::forName(const std::string& path) {
  OutputMode wanted;
  wanted.mode = plainCreateMode();
  struct stat earlier;
  if (lstat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
    wanted.mode = earlier.st_mode & 0777;
    wanted.replacesFile = true;
    wanted.group = earlier.st_gid;
  }
  return wanted;
}

bool OutputMode::giveTo(int descriptor) const {
  struct stat now;
  if (fstat(descriptor, &now) != 0) return false;
  // The group first: a change of group may clear bits that the mode sets.
  if (replacesFile && now.st_gid != group && fchown(descriptor, static_cast<uid_t>(-1), group) != 0 &&
      !refused(errno)) {
    return false;
  }
  if ((now.st_mode & 07777) == mode) return true;
  return fchmod(descriptor, mode) == 0 || refused(errno);
}
