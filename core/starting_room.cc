#include "starting_room.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace STARTING_ROOM {

void require(size_t bytes, const char* text) {
  void* room = std::malloc(bytes);
  if (room != nullptr) {
    std::free(room);
    return;
  }
  // stdio may have no memory for a buffer: the bytes go out as they are.
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
    // Nothing else can be told.
  }
  _exit(1);
}

}  // namespace STARTING_ROOM
