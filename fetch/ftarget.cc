/*
 * Keeps a list of owned server items, each with a failure count and a weight. reset gives every
 * server a new random weight, scaled down by its failures, and sorts the list by falling weight.
 * Only selectUrl(0) and addTarget reshuffle, so the positions passed to recordSuccess refer to the
 * order left by the last reshuffle.
 */
#include "ftarget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

FETCH_TARGET_ITEM::FETCH_TARGET_ITEM(const std::string& host)
    : failures(0), priority(0), host(host) {}

void FETCH_TARGET_ITEM::recordSuccess(bool ok) {
  failures = ok ? 0 : failures + 1;
}

void FETCH_TARGET_ITEM::setPriority(double r) {
  if (r < 0 || r > 1) r = 0.5;
  // Example: 3 failures give d = 9 and priority r / 10; 8 failures give d = 50 and priority r /
  // 51, the same as any larger count.
  const double d = failures < 8 ? static_cast<double>(failures) * failures : 50;
  priority = r / (d + 1);
}

namespace {

bool FETCH_TARGET_ITEM_compare(const std::unique_ptr<FETCH_TARGET_ITEM>& a,
                               const std::unique_ptr<FETCH_TARGET_ITEM>& b) {
  // Greater-than sorts by falling priority, so the heaviest server comes first.
  return a->priority > b->priority;
}

}  // namespace

FETCH_TARGET::FETCH_TARGET(bool debug) : debug(debug) {
  // The seed is set once per list; later calls draw from the shared C library sequence.
  srand(static_cast<unsigned>(time(nullptr)));
}

int FETCH_TARGET::nTargets() const { return static_cast<int>(items.size()); }

void FETCH_TARGET::reset() {
  for (auto& server : items) server->setPriority(rand() / 2147483647.0);
  std::sort(items.begin(), items.end(), FETCH_TARGET_ITEM_compare);
  if (!debug) return;
  for (size_t i = 0; i < items.size(); ++i) {
    printf("\n[%d]\t%s\t%lg\t%d", static_cast<int>(i), items[i]->host.c_str(), items[i]->priority,
           items[i]->failures);
  }
}

std::string FETCH_TARGET::selectUrl(int i) {
  // Attempts 1 and up read the order drawn at attempt 0 and draw nothing new.
  if (i == 0) reset();
  const FETCH_TARGET_ITEM* server = item(i);
  return server == nullptr ? std::string() : server->host;
}

void FETCH_TARGET::recordSuccess(int i, bool ok) {
  if (i >= 0 && i < nTargets()) items[static_cast<size_t>(i)]->recordSuccess(ok);
}

bool FETCH_TARGET::addTarget(const std::string& host) {
  if (host.empty()) return true;
  for (const auto& server : items) {
    if (server->host == host) return false;
  }
  items.push_back(std::make_unique<FETCH_TARGET_ITEM>(host));
  // The new server gets a weight at once, so it is never left unsorted.
  reset();
  return true;
}

const FETCH_TARGET_ITEM* FETCH_TARGET::item(int i) const {
  if (i < 0 || i >= nTargets()) return nullptr;
  return items[static_cast<size_t>(i)].get();
}
