/*
 * Reports whether a sticky folder stops this process from removing the entry, when the process is
 * not the superuser and owns neither the entry nor the folder.
 */
#include "sticky_folder.h"

#include <unistd.h>

#include "file_sync.h"

bool heldBySticky(const std::string& path, const struct stat& file) {
  struct stat folder;
  if (stat(folderOf(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  const uid_t me = geteuid();
  return me != 0 && file.st_uid != me && folder.st_uid != me;
}
