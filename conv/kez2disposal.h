// Kez2Disposal: where the records that the read-ahead workers read are
// destroyed once the converter's format is done with them: by the worker
// that read each one, so that the format's thread, which deletes each
// record, spends no time on it, and so that a record's memory goes back to
// the thread it came from (its members' free lists, rosebase_pool.cc, and
// the allocator's heap of that thread) to serve that worker's next records.
// A thread that destroyed the records others read would gather their
// memory while the readers took fresh memory for ever more.
//
// A worker makes each record as a Kez2Disposal::Record. Deleting one (the
// format does, as it deletes any record) hands its members to their
// worker's queue while the disposal is open; the worker destroys them
// between records. Once the disposal is closed (the read-ahead is ending)
// a record is destroyed where it is deleted, as any tree; each worker
// destroys what its queue holds before it ends.
//
// Handing members over allocates nothing, so a record's destructor cannot
// fail: the queue entry is made with the record, on its worker.
//
// Ownership: the disposal owns the member lists it has taken; a Record
// shares the disposal with the read-ahead, so a record may outlive both.
// Threads: any thread may delete a Record; destroyTaken, destroyOne and
// waitForWork for a worker belong to that worker, close to the thread that
// ends the read-ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "rosetta.h"

class Kez2Disposal {
  struct Husk;

 public:
  class Record : public ROSETTA {
   public:
    // worker: the one reading the record, on whose thread it is made.
    Record(std::shared_ptr<Kez2Disposal> disposal, unsigned worker);
    ~Record() override;

   private:
    std::shared_ptr<Kez2Disposal> disposal_;
    std::unique_ptr<Husk> husk_;  // takes the members when the record goes
    unsigned worker_;
  };

  // workers: how many workers make records (numbered from 0).
  explicit Kez2Disposal(unsigned workers);
  ~Kez2Disposal();
  Kez2Disposal(const Kez2Disposal&) = delete;
  Kez2Disposal& operator=(const Kez2Disposal&) = delete;

  // Destroys, on the calling thread, every member list the worker's queue
  // holds.
  void destroyTaken(unsigned worker);
  // Destroys the members of one of the worker's records, if any were
  // taken: a worker does so before it reads each record, so that the
  // record takes the memory just freed, still in the cache, as it would on
  // one thread.
  void destroyOne(unsigned worker);
  // Waits until the worker's queue holds something (true) or the disposal
  // has closed (false).
  bool waitForWork(unsigned worker);
  // Takes no more; what the queues hold stays for their workers.
  void close();

 private:
  // The members of one deleted record, linked into its worker's queue.
  struct Husk {
    ROSETTA tree;
    Husk* next = nullptr;
  };
  struct Queue {
    Husk* first = nullptr;
    std::condition_variable work;
  };
  // Takes the tree's members into husk, when open; allocates nothing.
  bool take(ROSETTA* tree, std::unique_ptr<Husk>* husk, unsigned worker) noexcept;
  // Destroys the husks of one list.
  static void destroyList(Husk* husk);

  const unsigned workers_;
  std::mutex mutex_;
  std::unique_ptr<Queue[]> queues_;
  bool open_ = true;
};
