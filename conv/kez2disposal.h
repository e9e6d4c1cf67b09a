// Kez2Disposal: where the records that the read-ahead workers read are
// destroyed once the converter's format is done with them, so that the
// format's thread, which deletes each record, spends no time on it.
//
// A worker makes each record as a Kez2Disposal::Record. Deleting one (the
// format does, as it deletes any record) hands its members to the disposal
// when it is open and has room, and the workers destroy them between
// blocks: the members' memory goes back to the free lists of a thread that
// reads further records (rosebase_pool.cc) rather than piling up on the
// format's thread while the workers take fresh memory. When the disposal
// is closed (the read-ahead has ended) or holds its limit, a record is
// destroyed where it is deleted, as any tree.
//
// Ownership: the disposal owns the member lists it has taken; a Record
// shares the disposal with the read-ahead, so a record may outlive both.
// Threads: any thread may delete a Record; destroyTaken and waitForWork
// belong to the workers, close to the thread that ends the read-ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "rosetta.h"

class Kez2Disposal {
 public:
  class Record : public ROSETTA {
   public:
    // cost: what the record counts against the disposal's limit (the
    // bytes of its line).
    // The tree that will take the members is made here too, on the
    // worker, so that it is made and freed on the same thread.
    Record(std::shared_ptr<Kez2Disposal> disposal, std::size_t cost)
        : disposal_(std::move(disposal)), husk_(std::make_unique<ROSETTA>()), cost_(cost) {}
    ~Record() override;

   private:
    std::shared_ptr<Kez2Disposal> disposal_;
    std::unique_ptr<ROSETTA> husk_;
    std::size_t cost_;
  };

  // limit: the most cost held at once; one record is always taken.
  explicit Kez2Disposal(std::size_t limit) : limit_(limit) {}
  Kez2Disposal(const Kez2Disposal&) = delete;
  Kez2Disposal& operator=(const Kez2Disposal&) = delete;

  // Destroys, on the calling thread, every member list taken so far.
  void destroyTaken();
  // Destroys the members of one record, if any were taken: a worker does so
  // before it reads each record, so that the record takes the memory just
  // freed, still in the cache, as it would on one thread.
  void destroyOne();
  // Waits until there is something to destroy or the disposal has closed.
  void waitForWork();
  // Takes no more; what it holds is destroyed on the calling thread.
  void close();

 private:
  struct Taken {
    std::unique_ptr<ROSETTA> husk;  // the members, to be destroyed
    std::size_t cost;
  };
  // Takes the tree's members into husk, when open and within the limit.
  bool take(ROSETTA* tree, std::unique_ptr<ROSETTA>* husk, std::size_t cost);

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_;
  bool open_ = true;
  std::size_t held_ = 0;
  std::vector<Taken> taken_;
};
