// syncFile / syncDirectoryOf: the two flushes that make a published file
// last through a crash.
//
// A rename reaches the disk on the file system's own schedule, and so do the
// data written before it, not necessarily in that order: after a crash the
// final name can hold a short or empty file although the run said it was
// complete. So a file is flushed before it is renamed into place, and the
// directory that holds the new name after, before the run reports success.
#pragma once

#include <string>

// fsync of an open file; false, with errno set, when the data may not be on
// the disk (an I/O error shows here at the latest).
bool syncFile(int descriptor);
// fsync of the directory that holds path's last component ("." for a bare
// name); false when it cannot be opened or flushed.
bool syncDirectoryOf(const std::string& path);
