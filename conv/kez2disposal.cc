#include "kez2disposal.h"

#include <utility>

Kez2Disposal::Record::~Record() { disposal_->take(this, &husk_, cost_); }

bool Kez2Disposal::take(ROSETTA* tree, std::unique_ptr<ROSETTA>* husk, std::size_t cost) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || (held_ > 0 && held_ + cost > limit_)) return false;
    tree->moveMembersForDisposal(husk->get());
    taken_.push_back(Taken{std::move(*husk), cost});
    held_ += cost;
  }
  work_.notify_one();
  return true;
}

void Kez2Disposal::destroyOne() {
  Taken one;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_.empty()) return;
    one = std::move(taken_.back());
    taken_.pop_back();
  }
  one.husk.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= one.cost;
}

void Kez2Disposal::destroyTaken() {
  std::vector<Taken> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_.empty()) return;
    taken.swap(taken_);
  }
  std::size_t freed = 0;
  for (Taken& each : taken) {
    each.husk.reset();
    freed += each.cost;
  }
  taken.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= freed;
}

void Kez2Disposal::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  work_.wait(lock, [this] { return !open_ || !taken_.empty(); });
}

void Kez2Disposal::close() {
  std::vector<Taken> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    taken.swap(taken_);
    for (const Taken& each : taken) held_ -= each.cost;
  }
  work_.notify_all();
}
