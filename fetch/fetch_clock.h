// FETCH_CLOCK: the processor time that the download driver's timing lines
// report (-t), as the C library's clock counts it, and the lines themselves.
//
// A plain value: the clock reading at its start. Seconds are counted from
// one tick more than elapsed, so that a step too quick to register still
// gives a rate.
#pragma once

#include <cstdio>
#include <ctime>

class FETCH_CLOCK {
 public:
  FETCH_CLOCK() : start_(clock()) {}

  double seconds() const {
    return static_cast<double>(clock() + 1 - start_) / static_cast<double>(CLOCKS_PER_SEC);
  }
  static double rate(long long bytes, double seconds) {
    return static_cast<double>(bytes) * 0.000001 / seconds;
  }
  // "\n<step> took S.SSsecs, R.RRMB/s" for the bytes the step handled.
  void printTook(const char* step, long long bytes) const {
    const double elapsed = seconds();
    printf("\n%s took %.2lfsecs, %.2lfMB/s", step, elapsed, rate(bytes, elapsed));
  }

 private:
  clock_t start_;
};
