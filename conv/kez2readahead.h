// Kez2ReadAhead: the records of one pass over a dataset file, read ahead of
// the converter by worker threads and handed out in input order.
//
// The input is cut into blocks of whole lines. A worker takes the next block
// (one worker reads at a time: the reading position is shared), then, on
// its own, finds the block's lines, skips those the converter skips and
// reads each record line into a tree, as the converter's own reader would:
// the text after the record marker up to the line's last "]", stopping at
// the first failing member, sorted when it has more than ten members. The
// reports that reading makes are held with the record (Kez2DeferredReports)
// and the converter makes them when it takes the record, so the console, the
// log and the converter's validity see them in the one-thread order. The
// converter takes the blocks in the order they were read, whatever order
// the workers finish in.
//
// A line that ends the data (the trailer, a marker without a tree, a record
// that does not read, a line over the limit, a read error, the end of the
// input) stops the reading: nothing after it is read, and what was read
// ahead of it is never handed out.
//
// Memory: the bytes of input in flight (blocks being read, their records
// waiting for the converter, the block the converter is taking records
// from) stay within a budget; a line longer than the budget is read only
// when nothing else is in flight, alone. A line over the limit is never held:
// it is read in pieces, and forgotten, only until it has passed the limit.
//
// The records are Kez2Disposal records: a format deleting one hands its
// members back to the workers, who destroy them between blocks.
//
// Ownership: the read-ahead owns its descriptor (a duplicate of the input's,
// so the converter's stream can be closed or moved meanwhile without
// disturbing it), its workers and every record not yet handed out; an
// item's record belongs to whoever took the item.
//
// Threads: the constructor starts the workers and the destructor stops and
// joins them; next() and the destructor belong to one thread, the
// converter's. Workers share only the reading position (input_mutex_) and
// the finished blocks and budget (mutex_).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kez2deferred.h"
#include "kez2disposal.h"

class ROSETTA;

class Kez2ReadAhead {
 public:
  struct Settings {
    int descriptor = -1;    // the input, a regular file; owned from here on
    off_t start = 0;        // where the pass goes on reading
    size_t line_limit = 0;  // the most bytes a line may have, newline included
    bool sort_by_name = true;  // records sorted, or only their nested trees
    unsigned workers = 1;
    size_t block_bytes = 0;   // input per block
    size_t budget_bytes = 0;  // input in flight at most
  };

  // One line the converter acts on, in input order.
  struct Item {
    // FAILURE: the read-ahead itself failed (out of memory); failure says
    // how, and the data end.
    enum Kind { RECORD, TRAILER, NO_TREE, TOO_LONG, READ_ERROR, END, FAILURE };
    Kind kind = END;
    char marker = 0;  // the record marker or "X" that begins the line
    long line = 0;    // counted from the pass's start (1 first); 0 for END
    std::unique_ptr<ROSETTA> record;  // RECORD: as read, valid or not
    std::exception_ptr failure;       // RECORD: what reading it threw; FAILURE
    Kez2DeferredReports reports;      // RECORD: the reports of its reading
    std::string trailer;  // TRAILER: the text after the marker, to its last "]"
  };

  // The block size, workers and budget for reading the given bytes: the
  // threads the process may use (THREAD_COUNT), the converter's own among
  // them, and no more than there are blocks; at least two workers or none.
  // No workers: read on the converter's thread.
  static Settings plan(off_t remaining);

  // Starts the workers; throws what starting a thread throws when not even
  // one could be started.
  explicit Kez2ReadAhead(const Settings& settings);
  ~Kez2ReadAhead();
  Kez2ReadAhead(const Kez2ReadAhead&) = delete;
  Kez2ReadAhead& operator=(const Kez2ReadAhead&) = delete;

  // The next item, waiting for it to be read. After an item that ends the
  // data, END for ever.
  Item next();

  // The most input bytes that were in flight at once, for tests.
  size_t peakInFlight() const;

 private:
  // The outcome of one block.
  struct Piece {
    std::vector<Item> items;
    long lines = 0;   // lines the block held
    size_t cost = 0;  // budget it holds until the converter is past it
  };

  void work();
  // Reads the next block into buffer (claiming its budget) and numbers it;
  // a block that is only an end (END, TOO_LONG, READ_ERROR) comes back in
  // piece with nothing to parse. False when the reading is over.
  bool readBlock(std::unique_ptr<char[]>* buffer, size_t* capacity, size_t* size, Piece* piece,
                 uint64_t* sequence);
  // The length of the line from offset_ (newline included), read in pieces:
  // 0 at the end of the input, line_limit + 1 for a line over the limit
  // (found without reading to its end), -1 on a read error.
  long long scanLine();
  // Reads size bytes at offset into bytes; the count read, -1 on an error.
  long long readAt(off_t offset, char* bytes, size_t size) const;
  // Finds and reads the lines of a block; true when one of them ends the
  // data.
  bool parseBlock(char* bytes, size_t size, Piece* piece) const;
  // What one line gives; true when it ends the data.
  bool parseLine(char* line, size_t length, long number, Piece* piece) const;
  bool acquire(size_t bytes);
  void release(size_t bytes);
  void finish(uint64_t sequence, Piece piece);

  const Settings settings_;
  // Where the records read go when the format deletes them.
  const std::shared_ptr<Kez2Disposal> disposal_;

  std::mutex input_mutex_;   // the reading position and its end
  off_t offset_;             // where the next block begins
  uint64_t next_read_ = 0;   // the next block's number
  std::atomic<bool> input_done_{false};  // nothing more is read

  mutable std::mutex mutex_;         // the blocks read and the budget
  std::condition_variable ready_;    // a block is finished
  std::condition_variable room_;     // budget released, or stopping
  std::map<uint64_t, Piece> finished_;
  size_t in_flight_ = 0;
  size_t peak_in_flight_ = 0;
  std::atomic<bool> stopping_{false};

  // The converter's side.
  uint64_t next_take_ = 0;
  Piece current_;
  size_t current_item_ = 0;
  long lines_before_ = 0;  // lines of the blocks taken before current_
  bool ended_ = false;

  std::vector<std::thread> workers_;
};
