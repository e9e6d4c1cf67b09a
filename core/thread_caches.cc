#include "thread_caches.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMostReleases = 8;
// Filled by static initialisers, read by ending threads: constant-
// initialised, so it is there before any initialiser runs.
THREAD_CACHES::Release g_releases[kMostReleases] = {};
int g_release_count = 0;

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_key_made = false;

enum State : unsigned char { kUnarmed, kArmed, kEnded };
thread_local State t_state = kUnarmed;

void endThread(void*) {
  t_state = kEnded;
  for (int i = 0; i < g_release_count; ++i) g_releases[i]();
}

void makeKey() { g_key_made = pthread_key_create(&g_key, endThread) == 0; }

}  // namespace

namespace THREAD_CACHES {

Registration::Registration(Release release) {
  if (g_release_count == kMostReleases) {
    // A build with more kinds of caches than the table: every run would
    // leak them, so none runs.
    std::fputs("THREAD_CACHES: too many releases registered\n", stderr);
    std::abort();
  }
  g_releases[g_release_count++] = release;
}

bool arm() {
  if (t_state != kUnarmed) return t_state == kArmed;
  if (pthread_once(&g_key_once, makeKey) != 0 || !g_key_made) return false;
  // The value only makes the key's clean-up run: any non-null pointer.
  static char mark;
  if (pthread_setspecific(g_key, &mark) != 0) return false;
  t_state = kArmed;
  return true;
}

}  // namespace THREAD_CACHES
