// OutputMode: the permissions an output takes when it gets its name, the
// ones a plain create (or a truncation in place) would have left it with.
//
// A file that replaces an earlier one takes that file's permission bits, and
// its group where the owner may set it, so that a run made again never widens
// who may read what the owner had restricted; a new file gets 0666 less the
// umask. A symbolic link at the name is replaced, not followed, so it gives
// nothing: the new file then counts as new.
//
// The umask is read once, before main, while no thread runs: reading it
// means setting it for the whole process and back, which would change the
// mode of a file that another thread creates meanwhile.
//
// File systems that keep no permissions (FAT, exFAT, many SMB and FUSE
// mounts) refuse the change (ENOSYS, ENOTSUP, EPERM) or ignore it; a plain
// create there gives whatever the mount gives too, so a refusal is no
// failure. A plain value.
#pragma once

#include <sys/types.h>

#include <string>

// 0666 less the umask the process started with.
mode_t plainCreateMode();

struct OutputMode {
  mode_t mode = 0;
  // A regular file stands at the name: its group is taken too.
  bool replacesFile = false;
  gid_t group = 0;

  // What a file about to take path's name is to have: the permission bits
  // and group of the regular file that stands there now, else those of a
  // plain create (the group left as the file was made).
  static OutputMode forName(const std::string& path);
  // Gives them to an open file of this process's; false, with errno set,
  // only when a change failed for another reason than the file system's
  // refusal (an I/O error).
  bool giveTo(int descriptor) const;
};
