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
// A worker that cannot finish a block (out of memory for a long line or a
// record, or whatever else reading it throws), or that finds the memory
// short before it takes one, ends the read-ahead there: the converter is
// handed back the block's place (HAND_BACK), the workers' memory is given
// back, and the converter reads on by itself, where the one-thread reader
// meets whatever the workers met, with what one thread would have.
//
// Memory: each worker holds its own block buffer, made before it starts,
// and has at most its share of the budget in blocks in flight (read, their
// records waiting for the converter, or the block the converter is taking
// records from), so what each worker's memory comes to is reached early in
// a run and stays; a line longer than the budget is read only when nothing
// else is in flight, alone. A line over the limit is never held: it is read
// in pieces, and forgotten, only until it has passed the limit.
//
// The records are Kez2Disposal records: a format deleting one hands its
// members back to the worker that made them, which destroys them between
// records, so that a record's memory goes back to where it came from.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kez2deferred.h"
#include "kez2disposal.h"
#include "work_thread.h"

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
    size_t budget_bytes = 0;  // input in flight at most, shared out among the workers
  };

  // One line the converter acts on, in input order.
  struct Item {
    // HAND_BACK: the workers could not go on; the converter reads on by
    // itself from offset.
    enum Kind { RECORD, TRAILER, NO_TREE, TOO_LONG, READ_ERROR, END, HAND_BACK };
    Kind kind = END;
    char marker = 0;  // the record marker or "X" that begins the line
    long line = 0;    // counted from the pass's start (1 first); 0 for END;
                      // HAND_BACK: the lines before offset
    std::unique_ptr<ROSETTA> record;  // RECORD: as read, valid or not
    Kez2DeferredReports reports;      // RECORD: the reports of its reading
    std::string trailer;  // TRAILER: the text after the marker, to its last "]"
    off_t offset = 0;     // HAND_BACK: where the converter reads on
  };

  // The block size, workers and budget for reading the given bytes: the
  // threads the process may use (THREAD_COUNT), the converter's own among
  // them, and no more than there are blocks; at least two workers or none.
  // No workers: read on the converter's thread.
  static Settings plan(off_t remaining);

  // Starts the workers (fewer when no more threads, or memory for their
  // buffers, can be had); throws when fewer than two could be started, the
  // descriptor then closed.
  explicit Kez2ReadAhead(const Settings& settings);
  ~Kez2ReadAhead();
  Kez2ReadAhead(const Kez2ReadAhead&) = delete;
  Kez2ReadAhead& operator=(const Kez2ReadAhead&) = delete;

  // The next item, waiting for it to be read. After an item that ends the
  // data, END for ever.
  Item next();

  // The workers started, and the most input bytes that were in flight at
  // once, for tests.
  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }
  size_t peakInFlight() const;

 private:
  // The outcome of one block.
  struct Piece {
    std::vector<Item> items;
    long lines = 0;   // lines the block held
    size_t cost = 0;  // bytes it holds in flight until the converter is past it
    unsigned worker = 0;  // whose share it takes
    off_t offset = 0;     // where it begins
    bool holds_share = false;  // of its worker's blocks in flight
    bool failed = false;  // the worker could not finish it: hand back from offset
  };
  // One worker: its thread, its buffer (a block, or a piece of a long line
  // being scanned) and its blocks in flight.
  struct Worker {
    WORK_THREAD thread;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    unsigned in_flight = 0;             // under mutex_
    std::condition_variable share;  // its share released, or stopping
  };

  void work(Worker* self, unsigned index);
  // Waits until the worker's share allows another block; false when
  // stopping or the input is done.
  bool waitForShare(Worker* self);
  // Waits until the read-ahead stops.
  void waitForStop();
  // Reads the next block for the worker into piece (its bytes in *bytes:
  // the worker's buffer or, for a long line, *longLine) and numbers it; a
  // block that is only an end (END, TOO_LONG, READ_ERROR) comes back with
  // its item and nothing to parse, and one whose long line finds no memory
  // comes back failed. False when the reading is over. Throws nothing: the
  // room for an end's item is reserved in piece beforehand.
  bool readBlock(Worker* self, std::unique_ptr<char[]>* longLine, char** bytes, size_t* size,
                 Piece* piece, uint64_t* sequence);
  // Whether a block of bytes can be held and still leave the converter's
  // thread the room it may need.
  bool roomToHold(size_t bytes) const;
  // Numbers a failed piece at the reading position, for a worker that could
  // not make even that room or finds the memory short; false when the
  // reading is over.
  bool giveUp(Piece* piece, uint64_t* sequence);
  // The length of the line from offset_ (newline included), read in pieces
  // into the worker's buffer: 0 at the end of the input, line_limit + 1 for a
  // line over the limit (found without reading to its end), -1 on a read
  // error.
  long long scanLine(Worker* worker);
  // Reads size bytes at offset into bytes; the count read, -1 on an error.
  long long readAt(off_t offset, char* bytes, size_t size) const;
  // Finds and reads the lines of a block; true when one of them ends the
  // data.
  bool parseBlock(char* bytes, size_t size, Piece* piece) const;
  // What one line gives; true when it ends the data.
  bool parseLine(char* line, size_t length, long number, Piece* piece) const;
  // Waits until bytes more are within the budget, or nothing is in flight;
  // false when stopping.
  bool waitForRoom(size_t bytes);
  void claim(Worker* self, size_t bytes);
  void release(unsigned worker, size_t bytes, bool piece);
  void finish(uint64_t sequence, Piece piece);
  // Stops and joins the workers started.
  void stop();

  const Settings settings_;
  const unsigned blocks_per_worker_;  // each worker's share of the budget
  // Where the records read go when the format deletes them; made with the
  // read-ahead.
  std::shared_ptr<Kez2Disposal> disposal_;

  std::mutex input_mutex_;   // the reading position and its end
  off_t offset_;             // where the next block begins
  uint64_t next_read_ = 0;   // the next block's number
  std::atomic<bool> input_done_{false};  // nothing more is read

  mutable std::mutex mutex_;         // the blocks read, the budget, the start
  std::condition_variable ready_;    // a block is finished
  std::condition_variable room_;     // budget released, started, or stopping
  // The blocks finished and not yet taken, by number modulo their count:
  // no more can be in flight than the workers' shares and an end.
  std::vector<Piece> finished_;
  std::vector<bool> present_;
  size_t in_flight_ = 0;
  size_t peak_in_flight_ = 0;
  bool started_ = false;  // every worker is started: reading may begin
  std::atomic<bool> stopping_{false};

  // The converter's side.
  uint64_t next_take_ = 0;
  Piece current_;
  size_t current_item_ = 0;
  long lines_before_ = 0;  // lines of the blocks taken before current_
  bool ended_ = false;

  // Made whole before any starts, so that no worker sees it change.
  std::vector<std::unique_ptr<Worker>> workers_;
};
