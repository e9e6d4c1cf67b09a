#include "memory_guard.h"

#include <cstdio>
#include <new>

#include "download_tool.h"
#include "fetutil.h"
#include "starting_room.h"

namespace {

// Before every static constructor of the program (starting_room.h).
__attribute__((constructor(101))) void requireStartingRoom() {
  STARTING_ROOM::require(STARTING_ROOM::kBytes, "\nOut of memory\n");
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
