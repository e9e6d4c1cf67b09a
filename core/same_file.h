// isSameFile: whether two names lead to one existing file, through links
// and different spellings of a path alike. The converter uses it so that no
// output or log it writes can replace a file it is reading.
//
// FileIdentity: what makes a file that file, whatever names lead to it
// (device and inode). A run records the identity of each file it reads when
// it opens it, so that a later output can be checked against it even if the
// name the file was read by has gone. A plain value.
#pragma once

#include <sys/types.h>

#include <string>

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The identity of the file a name leads to (links followed), or of an
  // open file; false when there is none.
  static bool of(const std::string& path, FileIdentity* identity);
  static bool of(int descriptor, FileIdentity* identity);
};

// False when either name does not exist.
bool isSameFile(const std::string& a, const std::string& b);
// The same for a file already open (its descriptor) and a name.
bool isSameFile(int descriptor, const std::string& path);
