// renameNoReplace: gives a file a name that nothing holds, never replacing
// what stands there (an entry that appeared a moment before included), on
// every file system where a plain create works.
//
// Tried in this order, each where the one before does not exist:
// - renameat2 with RENAME_NOREPLACE, in one atomic step;
// - a file system without it (EINVAL, ENOSYS, ENOTSUP: exFAT, FAT, many SMB
//   and FUSE mounts): link to the new name, which refuses an existing name
//   just the same, then the old name removed;
// - one without hard links either (link fails, EPERM on exFAT): the new
//   name is claimed by an exclusive create, and the file renamed over the
//   empty placeholder that this call made and owns. A placeholder whose
//   rename fails is removed again, once it is checked to be the one made
//   here.
//
// The claim and the rename are two steps: a caller that must leave nothing
// under the new name when a signal ends the run holds the clean-up signals
// back around the call (staged_cleanup::SignalBlock); only a kill or a crash
// between the two can leave the empty placeholder behind.
#pragma once

#include <string>

// False, with errno set, when the file keeps its old name: EEXIST when the
// new name is taken.
bool renameNoReplace(const std::string& from, const std::string& to);
