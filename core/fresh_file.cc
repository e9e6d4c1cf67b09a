#include "fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "output_mode.h"

FILE* createFreshFile(const std::string& name) {
  // Read before the old entry goes: a file written again keeps its mode.
  const OutputMode mode = OutputMode::forName(name);
  if (unlink(name.c_str()) != 0 && errno != ENOENT) return nullptr;
  // Its owner's alone until it has the mode of the file it replaces; a new
  // one is made as any plain create.
  const int descriptor =
      open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
           mode.replacesFile ? 0600 : 0666);
  if (descriptor < 0) return nullptr;
  if (mode.replacesFile && !mode.giveTo(descriptor)) {
    close(descriptor);
    unlink(name.c_str());
    return nullptr;
  }
  FILE* stream = fdopen(descriptor, "w");
  if (stream == nullptr) close(descriptor);
  return stream;
}
