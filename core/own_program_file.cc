/*
 * Resolves an invocation name to the program's file: a name with a slash as given, else the
 * kernel's started file, else the first executable match along PATH, else the name unchanged.
 */
#include "own_program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

// The file the kernel started, when /proc says and it can be read.
bool startedFile(std::string* path) {
  char started[PATH_MAX];
  // Reads one byte short of the buffer because readlink writes no terminating NUL; a failure or
  // empty result falls through to the PATH search.
  const ssize_t length = readlink("/proc/self/exe", started, sizeof started - 1);
  if (length <= 0) return false;
  started[length] = '\0';
  if (access(started, R_OK) != 0) return false;
  *path = started;
  return true;
}

bool isProgram(const std::string& candidate) {
  struct stat info;
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::string ownProgramFile(const std::string& invocation) {
  if (invocation.find('/') != std::string::npos) return invocation;
  std::string started;
  if (startedFile(&started)) return started;
  const char* searchPath = std::getenv("PATH");
  if (invocation.empty() || searchPath == nullptr) return invocation;
  const std::string folders = searchPath;
  // The bound is inclusive so that a trailing colon yields a last, empty entry: PATH "/bin:" tries
  // "/bin" and then ".".
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string candidate = folder + "/" + invocation;
    if (isProgram(candidate)) return candidate;
    start = end + 1;
  }
  return invocation;
}
