/*
 * Copies a file into a new exclusive file with the mode OutputMode reads for the source, then
 * flushes it; any failing step removes the copy and keeps that step's errno.
 */
#include "file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_sync.h"
#include "name_removal.h"
#include "output_mode.h"
#include "staged_names.h"

namespace {

// Every byte of source to copy; false, with errno set, when a read or a
// write fails.
bool copyBytes(int source, int copy) {
  // Each 64 KiB read is written out in full, through short writes, before the next read.
  char block[1 << 16];
  for (;;) {
    const ssize_t got = read(source, block, sizeof block);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = write(copy, block + put, static_cast<size_t>(got - put));
      if (wrote > 0) {
        put += wrote;
      } else if (wrote == 0) {
        // A write of nothing with no error would loop forever; EIO gives the caller a cause.
        errno = EIO;
        return false;
      } else if (errno != EINTR) {
        return false;
      }
    }
  }
}

}  // namespace

bool copyWhole(const std::string& from, std::string* to) {
  const OutputMode mode = OutputMode::forName(from);
  const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (source < 0) return false;
  const int copy = createExclusive(to, mode.creationMode());
  if (copy < 0) {
    // close may change errno, so the create's failure is kept and put back.
    const int failure = errno;
    close(source);
    errno = failure;
    return false;
  }
  bool whole = copyBytes(source, copy) && mode.giveTo(copy) && syncFile(copy);
  int failure = errno;
  // A failed close can be the first report of a lost write, so it fails a copy that had succeeded;
  // an earlier failure keeps its own errno.
  if (close(copy) != 0 && whole) {
    whole = false;
    failure = errno;
  }
  close(source);
  if (!whole) removeName(to->c_str());
  errno = failure;
  return whole;
}
