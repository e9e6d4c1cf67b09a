/*
 * Queues the members of deleted worker records, one list per worker under a single mutex, for that
 * worker to destroy. A Record's destructor hands over the husk it was made with. Workers call
 * waitForWork, destroyOne or destroyTaken. close stops the taking and wakes every waiter, and the
 * destructor frees whatever the lists still hold.
 */
#include "kez2disposal.h"

#include <utility>

Kez2Disposal::Record::Record(std::shared_ptr<Kez2Disposal> disposal, unsigned worker)
    : disposal_(std::move(disposal)), husk_(new Husk), worker_(worker) {}

// When take refuses (closed, or no husk), the members stay in the record and are destroyed with
// it, as any tree's are.
Kez2Disposal::Record::~Record() { disposal_->take(this, &husk_, worker_); }

Kez2Disposal::Kez2Disposal(unsigned workers)
    : workers_(workers), queues_(new Queue[workers > 0 ? workers : 1]) {}

Kez2Disposal::~Kez2Disposal() {
  // Whatever no worker was left to destroy.
  for (unsigned worker = 0; worker < workers_; ++worker) destroyList(queues_[worker].first);
}

bool Kez2Disposal::take(ROSETTA* tree, std::unique_ptr<Husk>* husk, unsigned worker) noexcept {
  if (worker >= workers_ || *husk == nullptr) return false;
  Queue& queue = queues_[worker];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    // The members move into the husk allocated with the record, and the husk goes to the front of
    // the list, so each list runs newest first.
    tree->moveMembersForDisposal(&(*husk)->tree);
    (*husk)->next = queue.first;
    queue.first = husk->release();
  }
  // Notified after the lock is released, so the woken worker can take the mutex at once.
  queue.work.notify_one();
  return true;
}

void Kez2Disposal::destroyList(Husk* husk) {
  while (husk != nullptr) {
    Husk* next = husk->next;
    delete husk;
    husk = next;
  }
}

void Kez2Disposal::destroyTaken(unsigned worker) {
  Husk* taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken = queues_[worker].first;
    queues_[worker].first = nullptr;
  }
  destroyList(taken);
}

void Kez2Disposal::destroyOne(unsigned worker) {
  Husk* one;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    one = queues_[worker].first;
    if (one == nullptr) return;
    queues_[worker].first = one->next;
  }
  delete one;
}

bool Kez2Disposal::waitForWork(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  Queue& queue = queues_[worker];
  // Close also wakes the worker, which gets true while its queue still holds husks and false only
  // once the queue is empty.
  queue.work.wait(lock, [&] { return !open_ || queue.first != nullptr; });
  return queue.first != nullptr;
}

void Kez2Disposal::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  for (unsigned worker = 0; worker < workers_; ++worker) queues_[worker].work.notify_all();
}
