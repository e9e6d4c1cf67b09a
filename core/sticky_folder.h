// heldBySticky: whether a sticky folder (/tmp, a shared project folder)
// keeps this process from removing or replacing an entry: only the owner of
// the entry or of the folder, or the superuser, may. Publishing asks before
// it changes anything, so that a set that could not replace one of its
// names fails before any other has changed; and it makes no second name of
// such a file, as none could be removed again.
#pragma once

#include <sys/stat.h>

#include <string>

// file is the status of the entry at path (lstat).
bool heldBySticky(const std::string& path, const struct stat& file);
