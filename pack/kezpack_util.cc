/*
 * Thin wrappers over stat: a file's size or -1, existence as a size of zero or more, a
 * regular-file test that follows links, and int-to-text conversion.
 */
#include "kezpack_util.h"

#include <sys/stat.h>

namespace KEZPACK {

long long Util::filesize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

// An existing empty file has size 0, so it still counts as existing.
bool Util::fileExists(const std::string& path) { return filesize(path) >= 0; }

bool Util::isRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Util::as_string(int value) { return std::to_string(value); }

void Util::noop() {}

}  // namespace KEZPACK
