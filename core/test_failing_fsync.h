// Test support: an fsync that fails on request, as on a disk that reports an
// I/O error, so that the paths a failed flush takes can be tested. It is one
// of the file system quirks of test_fs_quirks.h, whose calls take the place
// of the C library's in the whole test program that includes it, so exactly
// one source file of a test program may include this header; until a test
// asks for failures they work as the real ones.
#pragma once

#include "test_fs_quirks.h"

namespace failing_fsync {

enum class Fail { kNothing, kFiles, kDirectories };

// Makes fsync fail with EIO for files or for directories for the life of
// the object.
class Scope {
 public:
  explicit Scope(Fail what) : quirks_(failing(what)) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  static kez_fs_quirk_set failing(Fail what) {
    kez_fs_quirk_set quirks = kez_fs_quirks_now;
    quirks.file_fsync_errno = what == Fail::kFiles ? EIO : 0;
    quirks.directory_fsync_errno = what == Fail::kDirectories ? EIO : 0;
    return quirks;
  }

  kez_fs_quirks::Scope quirks_;
};

}  // namespace failing_fsync
