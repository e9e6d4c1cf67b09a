/*
 * Builds names beside a final path by appending a suffix whose last six characters are X, trimming
 * the final name so the result fits the folder's name limit. It then fills those six with random
 * letters and creates the file exclusively, trying again on a name clash. besidePattern must come
 * first, as fillRandomName and createExclusive overwrite the pattern's last six characters in
 * place.
 */
#include "staged_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "file_sync.h"

namespace {

// The longest name the folder of path allows: what it says, but never more
// than NAME_MAX, nor less than a suffix needs.
size_t longestNameIn(const std::string& path, size_t suffixLength) {
  const long said = pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
  if (said <= static_cast<long>(suffixLength) || said > NAME_MAX) return NAME_MAX;
  return static_cast<size_t>(said);
}

}  // namespace

std::string besidePattern(const std::string& finalPath, const std::string& suffix) {
  const size_t slash = finalPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = longestNameIn(finalPath, suffix.size()) - suffix.size();
  size_t keep = finalPath.size() - nameStart;
  if (keep > room) {
    keep = room;
    // Stepping back over UTF-8 continuation bytes (10xxxxxx) keeps characters whole: for "abé" (a,
    // b, 0xC3, 0xA9) with room 3, byte 3 is 0xA9, so keep drops to 2.
    while (keep > 0 && (static_cast<unsigned char>(finalPath[nameStart + keep]) & 0xC0) == 0x80) {
      --keep;
    }
  }
  return finalPath.substr(0, nameStart + keep) + suffix;
}

void fillRandomName(std::string* pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned long> calls{0};
  const size_t start = pattern->size() - 6;
  unsigned char random[6];
  // Where getrandom cannot give all six bytes without blocking, clock, pid, a per-process call
  // counter and time are mixed instead.
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    const unsigned long mixed = static_cast<unsigned long>(clock()) * 2654435761u ^
                                static_cast<unsigned long>(getpid()) ^ ++calls << 20 ^
                                static_cast<unsigned long>(time(nullptr));
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mixed >> (5 * i));
  }
  for (size_t i = 0; i < 6; ++i) (*pattern)[start + i] = kLetters[random[i] % (sizeof kLetters - 1)];
}

int createExclusive(std::string* pattern, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fillRandomName(pattern);
    const int descriptor =
        open(pattern->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    // Success, or any error but EEXIST, returns at once; only a clash tries another name.
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}
