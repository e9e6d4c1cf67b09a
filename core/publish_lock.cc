/*
 * Takes exclusive flock locks on the folders of the given final paths for the object's lifetime:
 * each folder is opened, identified by device and inode, sorted, locked once, and released when
 * the destructor closes its descriptor.
 */
#include "publish_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "file_sync.h"

namespace {

struct Folder {
  dev_t device;
  ino_t inode;
  int descriptor;
  bool operator<(const Folder& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
  bool operator==(const Folder& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Retries a wait that a signal interrupted; any other failure returns false, and that folder goes
// unlocked.
bool lockExclusive(int descriptor) {
  int result;
  do {
    result = flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

PublishLock::PublishLock(const std::vector<std::string>& finalPaths) {
  std::vector<Folder> folders;
  for (const std::string& path : finalPaths) {
    const int descriptor = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat folder;
    if (fstat(descriptor, &folder) != 0) {
      close(descriptor);
      continue;
    }
    folders.push_back(Folder{folder.st_dev, folder.st_ino, descriptor});
  }
  // Sorting puts the descriptors of one folder side by side, so only the first is locked; a
  // duplicate is a separate open description, and closing it leaves the first one's lock in place.
  std::sort(folders.begin(), folders.end());
  for (size_t i = 0; i < folders.size(); ++i) {
    // One lock a folder: a second description of it would wait on the first.
    if ((i > 0 && folders[i] == folders[i - 1]) || !lockExclusive(folders[i].descriptor)) {
      close(folders[i].descriptor);
      continue;
    }
    descriptors_.push_back(folders[i].descriptor);
  }
}

PublishLock::~PublishLock() {
  for (auto descriptor = descriptors_.rbegin(); descriptor != descriptors_.rend(); ++descriptor) {
    close(*descriptor);
  }
}
