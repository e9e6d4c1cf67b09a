// KEZ_UTIL: the identification banner that kezconv, kez_unpack and kez_md5
// print before anything else. It is compiled once into the core library, so
// every program built together prints the same build stamp.
#pragma once

#include <string>

namespace KEZ_UTIL {

// Writes "\nCorvane <programName>_lx. Compiled <build stamp>.\n" to standard
// output.
void outputId(std::string programName);

}  // namespace KEZ_UTIL
