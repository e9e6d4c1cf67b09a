// KEZPACK::Util: the few file and text helpers the packer needs.
#pragma once

#include <string>

namespace KEZPACK {

class Util {
 public:
  // Size from stat (following links), or -1 when stat fails.
  static long long filesize(const std::string& path);
  // Any existing directory entry that stat can reach counts.
  static bool fileExists(const std::string& path);
  // A regular file, or a link to one.
  static bool isRegularFile(const std::string& path);
  static std::string as_string(int value);
  static void noop();
};

}  // namespace KEZPACK
