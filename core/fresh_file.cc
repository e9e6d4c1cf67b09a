#include "fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FILE* createFreshFile(const std::string& name) {
  if (unlink(name.c_str()) != 0 && errno != ENOENT) return nullptr;
  const int descriptor =
      open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return nullptr;
  FILE* stream = fdopen(descriptor, "w");
  if (stream == nullptr) close(descriptor);
  return stream;
}
