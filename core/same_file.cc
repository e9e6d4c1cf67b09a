/*
 * Finds the device and inode of a file, either by path through stat (which follows links) or by an
 * open descriptor through fstat, and compares two such pairs; isSameFile is true only when both
 * lookups succeed and the pairs match.
 */
#include "same_file.h"

#include <sys/stat.h>

// Both fields are kept because inode numbers repeat across devices.
static FileIdentity identityIn(const struct stat& status) {
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

bool FileIdentity::of(const std::string& path, FileIdentity* identity) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  *identity = identityIn(status);
  return true;
}

bool FileIdentity::of(int descriptor, FileIdentity* identity) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  *identity = identityIn(status);
  return true;
}

bool isSameFile(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  // If the first lookup fails, the second is never made.
  return FileIdentity::of(a, &ia) && FileIdentity::of(b, &ib) && ia == ib;
}

bool isSameFile(int descriptor, const std::string& path) {
  FileIdentity ia, ib;
  return FileIdentity::of(descriptor, &ia) && FileIdentity::of(path, &ib) && ia == ib;
}
