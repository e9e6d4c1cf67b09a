// PublishLock: while one run gives its files their final names in a folder,
// no other run of the suite does so there, so that two runs into one output
// set never leave it part one run's and part the other's, and a run that
// says its set is published is not mixed with another's while it publishes.
//
// The lock is flock(2) on the folder itself (nothing is made beside the
// outputs), exclusive, for every folder that holds one of the final names,
// taken in one order (by device and inode) so that two runs never wait on
// each other. A run that comes second waits until the first has published;
// the kernel releases a lock when its process ends, however it ends, so a
// killed run never blocks the next. The wait is no signal block: a clean-up
// signal ends a waiting run as any other. Where a folder cannot be opened
// for reading (one that may be written but not read) or its file system
// keeps no locks (an error other than EINTR), that folder's publish goes on
// without; docs/publishing.md says what two runs may leave then.
//
// The locks belong to the object and last until its end. Not for threads:
// one thread of a process publishes.
#pragma once

#include <string>
#include <vector>

class PublishLock {
 public:
  explicit PublishLock(const std::vector<std::string>& finalPaths);
  ~PublishLock();
  PublishLock(const PublishLock&) = delete;
  PublishLock& operator=(const PublishLock&) = delete;

 private:
  std::vector<int> descriptors_;  // each a locked folder, in locking order
};
