#include "fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "name_removal.h"

FILE* createFreshFile(const std::string& name, mode_t sourceBits) {
  // Read before the old entry goes: a file written again keeps its mode.
  const OutputMode mode = OutputMode::forName(name, sourceBits);
  if (!removeName(name.c_str())) return nullptr;
  // Made with its mode where that is safe, so that a mount that refuses a
  // change of permissions leaves it with the right one all the same.
  const int descriptor =
      open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
           mode.creationMode());
  if (descriptor < 0) return nullptr;
  if (!mode.giveTo(descriptor)) {
    close(descriptor);
    removeName(name.c_str());
    return nullptr;
  }
  FILE* stream = fdopen(descriptor, "w");
  if (stream == nullptr) close(descriptor);
  return stream;
}
