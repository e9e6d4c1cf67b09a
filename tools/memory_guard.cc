#include "memory_guard.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "download_tool.h"
#include "fetutil.h"

namespace {

// Runs before every static constructor of the program (priority 101 comes
// first), after those of the shared libraries, the C++ runtime's included.
__attribute__((constructor(101))) void requireStartingRoom() {
  void* room = std::malloc(DOWNLOAD_TOOL::kStartingRoom);
  if (room != nullptr) {
    std::free(room);
    return;
  }
  // Nothing is buffered yet, and stdio may have no memory for a buffer.
  static const char kText[] = "\nOut of memory\n";
  if (write(STDOUT_FILENO, kText, sizeof kText - 1) < 0) {
    // Nothing else can be told.
  }
  _exit(DOWNLOAD_TOOL::kFailed);
}

}  // namespace

namespace DOWNLOAD_TOOL {

int guardMemory(int (*program)(int argc, char** argv), int argc, char** argv) {
  try {
    return program(argc, argv);
  } catch (const std::bad_alloc&) {
    printf("%s\n", FETCH_UTIL::kOutOfMemory);
    return kFailed;
  }
}

}  // namespace DOWNLOAD_TOOL
