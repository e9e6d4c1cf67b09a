// FETCH_TARGET: the repository servers of one run and the order in which
// they are tried.
//
// At the start of every part of a download (selectUrl(0)) each server draws
// a random weight, divided by a number that grows with its recent failures,
// and the list is sorted by weight: servers that failed lately come later,
// but not always last. Failure counts persist across the parts of a
// download; one success clears a server's record.
//
// The list owns its items. The random numbers are the C library's rand,
// seeded with the time when the list is made; single-threaded, like the
// programs.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One server.
class FETCH_TARGET_ITEM {
 public:
  explicit FETCH_TARGET_ITEM(const std::string& host);

  // ok clears the failure count, otherwise it grows by one.
  void recordSuccess(bool ok);
  // priority = r / (d + 1), with d = failures squared up to 7 failures and
  // 50 from 8 on; an r outside 0..1 counts as 0.5.
  void setPriority(double r);

  int failures;     // consecutive failed attempts
  double priority;  // weight drawn at the last reshuffle
  std::string host;
};

class FETCH_TARGET {
 public:
  // An empty list; debug prints the order after every reshuffle.
  explicit FETCH_TARGET(bool debug);

  int nTargets() const;
  // New weights for every server, then the order by descending weight.
  void reset();
  // The host for attempt i of a part: i = 0 reshuffles first and gives the
  // head of the new order; 1 .. count-1 the host at that position of the
  // current order; anything else, or an empty list, the empty text.
  std::string selectUrl(int i);
  // The outcome of attempt i, for the server at position i; ignored outside
  // the list.
  void recordSuccess(int i, bool ok);
  // An empty host is accepted and adds nothing (true); a host already in the
  // list (exact comparison) is refused (false); otherwise the host is
  // appended and the list reshuffled.
  bool addTarget(const std::string& host);

  // The server at position i of the current order, null outside the list.
  const FETCH_TARGET_ITEM* item(int i) const;

 private:
  std::vector<std::unique_ptr<FETCH_TARGET_ITEM>> items;
  bool debug;
};
