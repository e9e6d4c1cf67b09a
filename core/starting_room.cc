#include "starting_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace STARTING_ROOM {

void require(size_t bytes, const char* text) {
  // Mapped, not allocated: a block this large that malloc maps and then
  // gives back would raise malloc's threshold for mapping blocks of their
  // own to its size, and so change how the whole run takes its memory.
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room != MAP_FAILED) {
    munmap(room, bytes);
    return;
  }
  // stdio may have no memory for a buffer: the bytes go out as they are.
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
    // Nothing else can be told.
  }
  _exit(1);
}

}  // namespace STARTING_ROOM
