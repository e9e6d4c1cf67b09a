#include "startup_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace STARTUP_MEMORY {

void require(size_t bytes, const char* text) {
  // Mapped, not allocated: the question is the address space, and a block
  // malloc maps and gives back would change its later choices.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block != MAP_FAILED) {
    munmap(block, bytes);
    return;
  }
  // stdio may have no memory for a buffer: the bytes go out as they are.
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
    // Nothing else can be told.
  }
  _exit(1);
}

}  // namespace STARTUP_MEMORY
