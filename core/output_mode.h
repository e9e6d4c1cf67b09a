// OutputMode: the permissions an output takes when it gets its name, the
// ones a plain create (or a truncation in place) would have left it with.
//
// A file that replaces an earlier one takes that file's permission bits, and
// its group where the owner may set it, so that a run made again never widens
// who may read what the owner had restricted: where the group cannot be
// given (the owner is not in it), the group bits are cleared, so that
// neither the owner's own group gains what the earlier group had. A new file
// gets 0666 less the umask. A symbolic link at the name is replaced, not
// followed, so it gives nothing: the new file then counts as new.
//
// An output made from another file (a dataset unpacked, packed or
// converted) is besides never readable or writable by more users than that
// file: its mode is at most the source's permission bits, as gzip keeps the
// mode of what it decompresses. Decrypted data that only their owner could
// read do not become readable by every user of a shared machine because
// the umask would allow it.
//
// The final mode is given when the file is created wherever that is safe
// (creationMode), so that it does not hang on a change of permissions that
// a mount may refuse (bindfs --chmod-deny): a new file is created as a plain
// create would create it, and a file that replaces another with that file's
// bits, the group's only where the file will have the group already. A
// change is made only where the mode or group still differ.
//
// The umask is read once, before main, while no thread runs: reading it
// means setting it for the whole process and back, which would change the
// mode of a file that another thread creates meanwhile.
//
// File systems that keep no permissions (FAT, exFAT, many SMB and FUSE
// mounts) refuse the change (ENOSYS, ENOTSUP, EPERM) or ignore it; a plain
// create there gives whatever the mount gives too, so a refusal is no
// failure, but for one that would leave the file readable by a group that
// the earlier file did not let read it. A plain value.
#pragma once

#include <sys/types.h>

#include <string>

// 0666 less the umask the process started with.
mode_t plainCreateMode();

// The source bits of an output made from no file: nothing narrows it.
constexpr mode_t kNoSource = 0777;
// The permission bits of an open file, as the source of the outputs made
// from it; the owner's read and write alone where they cannot be had.
mode_t sourceBitsOf(int descriptor);
// The same for the file a name leads to; kNoSource where there is none, as
// an output then comes from no file.
mode_t sourceBitsOf(const std::string& path);

struct OutputMode {
  mode_t mode = 0;
  // The permission bits a new file may have at most (its source's).
  mode_t sourceBits = kNoSource;
  // A regular file stands at the name: its group is taken too.
  bool replacesFile = false;
  gid_t group = 0;
  // Whether a file created beside the name has that group from the start
  // (the group of the process, or of a set-group-id folder).
  bool groupAtCreation = false;

  // What a file about to take path's name is to have: the permission bits
  // and group of the regular file that stands there now, else those of a
  // plain create (the group left as the file was made); either way no bit
  // that sourceBits lacks.
  static OutputMode forName(const std::string& path, mode_t sourceBits = kNoSource);
  // The mode to create the file with (open's, which the umask narrows):
  // never more than the file is to have, nor group bits for a file whose
  // group is still to change.
  mode_t creationMode() const;
  // Gives them to an open file of this process's; false, with errno set,
  // when a change failed for another reason than the file system's refusal
  // (an I/O error), or when a refusal leaves the file readable or writable
  // by a group that is not the earlier file's (EPERM).
  bool giveTo(int descriptor) const;
};
