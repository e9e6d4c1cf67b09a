// isSameFile: whether two names lead to one existing file, through links
// and different spellings of a path alike. The converter uses it so that no
// output or log it writes can replace the input it is reading.
#pragma once

#include <string>

// False when either name does not exist.
bool isSameFile(const std::string& a, const std::string& b);
// The same for a file already open (its descriptor) and a name.
bool isSameFile(int descriptor, const std::string& path);
