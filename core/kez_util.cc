#include "kez_util.h"

#include <cstdio>

namespace KEZ_UTIL {

// The stamp is this module's compile time ("Mar  4 2018 14:21:31"), fixed
// when the core library is built, not when a program runs.
void outputId(std::string programName) {
  std::printf("\nCorvane %s_lx. Compiled %s.\n", programName.c_str(), __DATE__ " " __TIME__);
}

}  // namespace KEZ_UTIL
