/*
 * Flushes a file, or the directory that holds a path, retrying fsync whenever a signal interrupts
 * it.
 */
#include "file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b/c" gives "a/b".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool syncFile(int descriptor) {
  int result;
  do {
    result = fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool syncDirectoryOf(const std::string& path) {
  const int descriptor = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno == EACCES;
  bool synced = syncFile(descriptor);
  if (!synced && (errno == EINVAL || errno == ENOTSUP || errno == EROFS)) synced = true;
  // close may change errno; the flush's is kept for the caller.
  const int savedErrno = errno;
  close(descriptor);
  errno = savedErrno;
  return synced;
}
