// Test support: an fsync that fails on request, as on a disk that reports an
// I/O error, so that the paths a failed flush takes can be tested. It takes
// the place of the C library's fsync in the whole test program that
// includes it, so exactly one source file of a test program may include
// this header; until a test asks for failures it flushes as the real one.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace failing_fsync {

enum class Fail { kNothing, kFiles, kDirectories };

inline Fail& failing() {
  static Fail what = Fail::kNothing;
  return what;
}

// Makes fsync fail for files or for directories for the life of the object.
class Scope {
 public:
  explicit Scope(Fail what) { failing() = what; }
  ~Scope() { failing() = Fail::kNothing; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace failing_fsync

extern "C" int fsync(int descriptor) {
  using failing_fsync::Fail;
  const Fail what = failing_fsync::failing();
  struct stat status;
  if (what != Fail::kNothing && fstat(descriptor, &status) == 0 &&
      S_ISDIR(status.st_mode) == (what == Fail::kDirectories)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, descriptor));
}
