/*
 * Removes a name by unlink, counting an already missing name as removed, and retries while unlink
 * reports EBUSY, pausing longer after each refusal.
 */
#include "name_removal.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

bool removeName(const char* path) {
  // 1 ms, doubling to 128 ms: about 0.9 s in all.
  long pauseNanoseconds = 1000 * 1000;
  for (int attempt = 0;; ++attempt) {
    if (unlink(path) == 0 || errno == ENOENT) return true;
    // Any other error fails at once, with errno as unlink left it; the thirteenth EBUSY (attempt
    // 12) ends the retries.
    if (errno != EBUSY || attempt == 12) return false;
    const struct timespec pause = {0, pauseNanoseconds};
    nanosleep(&pause, nullptr);
    // The pauses run 1, 2, 4 … 128 ms, then stay at 128 ms: twelve pauses, about 895 ms.
    if (pauseNanoseconds < 128 * 1000 * 1000) pauseNanoseconds *= 2;
  }
}
