// Test helper: runs a block in a named time zone and puts the previous TZ
// (or its absence) back afterwards, so zone-dependent checks hold whatever
// zone the test run was started in.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* previous = std::getenv("TZ");
    had_zone_ = previous != nullptr;
    if (had_zone_) previous_ = previous;
    // glibc quietly falls back to GMT for a zone it cannot find, which would
    // turn every zone check into a check of GMT.
    struct stat info;
    EXPECT_EQ(stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &info), 0)
        << "time zone data missing for " << zone << " (install tzdata)";
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_zone_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  bool had_zone_ = false;
  std::string previous_;
};
