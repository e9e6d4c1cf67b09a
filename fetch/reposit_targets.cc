// REPOSITORY::initTargets: the servers a download may use.
#include <cstdio>

#include "fetutil.h"
#include "kez_settings.h"
#include "reposit.h"

// Tries the built-in hosts unless some are forced, and then only those. Returns true when at least
// one addRepository call succeeded; otherwise it prints a notice and returns false.
bool REPOSITORY::initTargets(const std::vector<std::string>& forced) {
  int registered = 0;
  if (forced.empty()) {
    for (const char* host : KEZ_SETTINGS::kRepositoryHosts) {
      if (FETCH_UTIL::addRepository(host)) ++registered;
    }
  } else {
    printf("\nForcing remote repository");
    for (const std::string& host : forced) {
      if (FETCH_UTIL::addRepository(host)) ++registered;
    }
  }
  if (registered > 0) return true;
  printf("\nNo valid repositories targetted\n");
  return false;
}
