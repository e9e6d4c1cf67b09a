/*
 * Tests FETCH_TARGET and its items: the failure divisor, the rules for adding hosts and reading
 * positions, when reshuffles happen, and how failures are charged. One test checks by sampling
 * that servers which failed lately come first less often, and one checks the debug print. Tests
 * that rely on random order call srand after the list is made, which replaces the seed taken from
 * the time.
 */
#include "ftarget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// The expected divisors are failures squared plus one, up to 7 failures, and 51 from 8 failures
// on.
TEST(FetchTargetItem, DivisorGrowsWithFailuresUpToFifty) {
  // failures -> divisor of r = 1; 8 and 20 failures weigh the same.
  const std::map<int, double> divisor = {{0, 1},  {1, 2},  {2, 5},  {3, 10}, {4, 17},
                                         {5, 26}, {6, 37}, {7, 50}, {8, 51}, {20, 51}};
  for (const auto& [failures, d] : divisor) {
    FETCH_TARGET_ITEM server("h");
    for (int i = 0; i < failures; ++i) server.recordSuccess(false);
    server.setPriority(1.0);
    EXPECT_DOUBLE_EQ(server.priority, 1.0 / d) << failures << " failures";
  }
  FETCH_TARGET_ITEM server("h");
  server.recordSuccess(false);
  server.recordSuccess(true);
  EXPECT_EQ(server.failures, 0);
  // The server has no failures here, so the divisor is 1 and the priority equals the 0.5 that
  // replaces the out-of-range r.
  for (double outside : {-0.1, 1.5}) {
    server.setPriority(outside);
    EXPECT_DOUBLE_EQ(server.priority, 0.5) << outside;
  }
}

TEST(FetchTarget, HostsAreDistinctAndNeverEmpty) {
  FETCH_TARGET list(false);
  EXPECT_EQ(list.selectUrl(0), "");
  EXPECT_TRUE(list.addTarget(""));
  EXPECT_EQ(list.nTargets(), 0);
  EXPECT_TRUE(list.addTarget("repo.example"));
  EXPECT_FALSE(list.addTarget("repo.example"));
  EXPECT_TRUE(list.addTarget("Repo.example"));  // exact comparison
  EXPECT_EQ(list.nTargets(), 2);
  EXPECT_EQ(list.selectUrl(-1), "");
  EXPECT_EQ(list.selectUrl(2), "");
  EXPECT_EQ(list.item(2), nullptr);
  list.recordSuccess(5, false);  // ignored
  list.recordSuccess(-1, false);
  EXPECT_EQ(list.item(0)->failures + list.item(1)->failures, 0);
}

// With four servers, 50 reshuffles under seed 7 must change the head at least once. Repeated
// selectUrl(1) calls must agree with each other and leave item(0) alone, which shows that they
// draw nothing.
TEST(FetchTarget, OnlyAttemptZeroReshuffles) {
  FETCH_TARGET list(false);
  for (const char* host : {"a", "b", "c", "d"}) list.addTarget(host);
  srand(7);
  bool reordered = false;
  std::string first = list.selectUrl(0);
  for (int round = 0; round < 50; ++round) {
    const std::string second = list.selectUrl(1);
    EXPECT_EQ(list.selectUrl(1), second);  // no draw
    EXPECT_EQ(list.item(0)->host, first);
    const std::string again = list.selectUrl(0);
    reordered = reordered || again != first;
    first = again;
  }
  EXPECT_TRUE(reordered);
}

// Attempt 0 is charged to whichever server the reshuffle put first, whatever order the hosts were
// added in.
TEST(FetchTarget, FailuresAreRecordedAgainstThePositionTried) {
  FETCH_TARGET list(false);
  list.addTarget("a");
  list.addTarget("b");
  const std::string tried = list.selectUrl(0);
  list.recordSuccess(0, false);
  list.recordSuccess(1, true);
  for (int i = 0; i < 2; ++i) {
    const FETCH_TARGET_ITEM* server = list.item(i);
    EXPECT_EQ(server->failures, server->host == tried ? 1 : 0);
  }
}

// With r uniform, P(r1 / 10 > r2) is the integral of r1 / 10 over 0..1, which is 1/20. Over 20000
// draws that gives an expected 1000, with a standard deviation of about 31, so ±150 allows about
// five deviations.
TEST(FetchTarget, ServersThatFailedComeFirstLessOften) {
  // A server with 3 failures (divisor 10) against a clean one: its weight
  // r1 / 10 beats r2 with probability 1/20.
  FETCH_TARGET list(false);
  list.addTarget("failing");
  list.addTarget("clean");
  for (int i = 0; i < 2; ++i) {
    if (list.item(i)->host == "failing") {
      for (int k = 0; k < 3; ++k) list.recordSuccess(i, false);
    }
  }
  srand(12345);
  int failingFirst = 0;
  const int draws = 20000;
  for (int i = 0; i < draws; ++i) failingFirst += list.selectUrl(0) == "failing";
  EXPECT_GT(failingFirst, draws / 20 - 150);
  EXPECT_LT(failingFirst, draws / 20 + 150);
}

// There are three reshuffles: addTarget and two selectUrl(0) calls. selectUrl(1) prints nothing,
// and with a single server no "[1]" line appears.
TEST(FetchTarget, DebugPrintsTheOrderAfterEveryReshuffle) {
  FETCH_TARGET list(true);
  testing::internal::CaptureStdout();
  list.addTarget("only");
  list.selectUrl(0);
  list.selectUrl(0);
  list.selectUrl(1);
  const std::string printed = testing::internal::GetCapturedStdout();
  int lines = 0;
  for (size_t at = printed.find("\n[0]\tonly\t"); at != std::string::npos;
       at = printed.find("\n[0]\tonly\t", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3) << printed;
  EXPECT_EQ(printed.find("\n[1]"), std::string::npos);
}

}  // namespace
