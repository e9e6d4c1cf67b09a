// syncFile / syncDirectoryOf: the two flushes that make a published file
// last through a crash.
//
// A rename reaches the disk on the file system's own schedule, and so do the
// data written before it, not necessarily in that order: after a crash the
// final name can hold a short or empty file although the run said it was
// complete. So a file is flushed before it is renamed into place, and the
// directory that holds the new name after, before the run reports success.
//
// Some file systems cannot flush a directory at all (many network and
// shared-folder mounts answer EINVAL or ENOTSUP; a read-only one EROFS), and
// some directories cannot be opened to be flushed (one that may be written
// but not read: EACCES). There the name lasts as the file system makes it
// last, as with any plain create, and that is no error: the most trusted
// stores (PostgreSQL, SQLite) let it go the same way. A real failure of a
// flush (EIO, ENOSPC), of a file or a directory, always counts.
#pragma once

#include <string>

// The directory that holds path's last component: "." for a bare name, "/"
// for a name at the top.
std::string folderOf(const std::string& path);
// fsync of an open file; false, with errno set, when the data may not be on
// the disk (an I/O error shows here at the latest).
bool syncFile(int descriptor);
// fsync of the directory that holds path's last component ("." for a bare
// name); true where the directory cannot be flushed (above), false, with
// errno set, when it does not exist or its flush failed.
bool syncDirectoryOf(const std::string& path);
