#include "same_file.h"

#include <sys/stat.h>

static bool sameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sameIdentity(sa, sb);
}

bool isSameFile(int descriptor, const std::string& path) {
  struct stat sa, sb;
  return fstat(descriptor, &sa) == 0 && stat(path.c_str(), &sb) == 0 && sameIdentity(sa, sb);
}
