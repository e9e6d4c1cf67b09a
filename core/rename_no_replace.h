// renameNoReplace: gives a file a name that nothing holds, never replacing
// what stood there before the call, on every file system where a plain
// rename works, and never leaving, at any moment a kill may come, anything
// under the new name but the whole file.
//
// Tried in this order, each where the one before does not exist:
// - renameat2 with RENAME_NOREPLACE, in one atomic step: nothing that
//   stands at the new name is ever replaced, not even an entry that
//   appeared a moment before;
// - a file system without it (EINVAL, ENOSYS, ENOTSUP: exFAT, FAT, many SMB
//   and FUSE mounts): link to the new name, which refuses an existing name
//   just the same, then the old name removed. When that removal fails, the
//   old name stays as a second name of the file, and the call says so
//   (*oldNameLeft): the caller owns it and removes it when it can;
// - one without hard links either (exFAT, FAT, SMB, SFTP without its
//   extensions): the new name is looked up, and the file renamed there
//   only when nothing stands at it. An entry that another process makes
//   in the instant between the look and the rename can be replaced (or,
//   where a rename never replaces, SFTP, make the call fail with EEXIST);
//   what stood there before the call never is. No placeholder is made: a
//   kill between the steps leaves the file under its old name, and the new
//   one free.
#pragma once

#include <string>

// False, with errno set, when the file keeps its old name: EEXIST when the
// new name is taken. *oldNameLeft (when given) says whether the old name
// still leads to the file after a true result.
bool renameNoReplace(const std::string& from, const std::string& to, bool* oldNameLeft = nullptr);
