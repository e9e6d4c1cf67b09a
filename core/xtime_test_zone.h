// Test helper: runs a block in a named time zone and puts the previous TZ
// (or its absence) back afterwards, so zone-dependent checks hold whatever
// zone the test run was started in.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_environment.h"

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // glibc quietly falls back to GMT for a zone it cannot find, which would
    // turn every zone check into a check of GMT.
    struct stat info;
    EXPECT_EQ(stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &info), 0)
        << "time zone data missing for " << zone << " (install tzdata)";
    zone_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedZone() {
    zone_.reset();
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<ScopedEnvironment> zone_;
};
