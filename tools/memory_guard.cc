/*
 * Runs a download program so that a std::bad_alloc escaping it ends with the out-of-memory text
 * and kFailed, and checks startup memory first.
 */
#include "memory_guard.h"

#include <cstdio>
#include <new>

#include "download_tool.h"
#include "fetutil.h"
#include "startup_memory.h"

namespace {

STARTUP_MEMORY_CHECK("\nOut of memory\n")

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
