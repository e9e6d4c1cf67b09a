// Kez2ReadAhead: the records of one pass over a dataset file, read ahead of
// the converter by worker threads and handed out in input order; and, for a
// pass that workers can do the work of (Kez2RecordPass), used there too, so
// that the converter receives each record as the bytes of its output.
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
// With a pass (Settings::pass), each worker uses every record it reads with
// a pass of its own (Kez2RecordPass::forWorker): the record's bytes go into
// the memory of its block, the reports of using it join those of reading
// it, and the record is destroyed there and then, so that no tree passes
// between threads. What the worker's pass gathers over a block goes with
// the block, and the converter's pass merges it as the converter takes the
// block. A record that the worker's pass cannot use (it throws), or one
// beyond what a block's memory holds (kOutputPerBlock, a sparse record of
// many columns makes many bytes), is handed over as a tree, for the
// converter's pass to use.
//
// A line that ends the data (the trailer, a marker without a tree, a record
// that does not read, a line over the limit, a read error, the end of the
// input) stops the reading: nothing after it is read, and what was read
// ahead of it is never handed out.
//
// A worker that cannot finish a block (out of memory for a long line, a
// record or its bytes, or whatever else reading it throws) ends the
// read-ahead there: the converter is handed back the block's place
// (HAND_BACK), the workers' memory is given back, and the converter reads
// on by itself, where the one-thread reader meets whatever the workers met,
// with what one thread would have.
//
// Memory: each worker holds its own block buffer, made before it starts,
// and has at most its share of the budget in blocks in flight (read, their
// records or bytes waiting for the converter, or the block the converter is
// taking them from), so what each worker's memory comes to is reached early
// in a run and stays; a line longer than the budget is read only when
// nothing else is in flight, alone. A line over the limit is never held: it
// is read in pieces, and forgotten, only until it has passed the limit.
//
// Records handed over are Kez2Disposal records: a format deleting one hands
// its members back to the worker that made them, which destroys them
// between records, so that a record's memory goes back to where it came
// from.
//
// Ownership: the read-ahead owns its descriptor (a duplicate of the input's,
// so the converter's stream can be closed or moved meanwhile without
// disturbing it), its workers, their passes and every record not yet handed
// out; an item's record belongs to whoever took the item. It borrows the
// converter's pass and columns for its life.
//
// Threads: the workers are reading workers of an ORDERED_WORK, which
// hands their blocks on in the order they were read and holds the budget;
// the constructor starts them and the destructor stops and joins them.
// next(), bytesOf() and the destructor belong to one thread, the
// converter's, and so does the converter's pass. Workers share only the
// reading position, under the ordered work's reading.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kez2column.h"
#include "kez2deferred.h"
#include "kez2disposal.h"
#include "kez2output_buffer.h"
#include "kez2recordpass.h"
#include "ordered_work.h"

class Kez2RecordText;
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
    // The pass whose work the workers do on the records they read, and the
    // columns its records are placed by; null: the records are handed over.
    Kez2RecordPass* pass = nullptr;
    const std::vector<KEZ2BASE_COLUMN>* columns = nullptr;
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
    // RECORD: as read, valid or not; null when a worker used it (worked).
    std::unique_ptr<ROSETTA> record;
    bool worked = false;
    std::string note;              // worked: the pass's note of the record
    Kez2DeferredReports reports;   // RECORD: the reports of its reading (and use)
    std::string trailer;  // TRAILER: the text after the marker, to its last "]"
    // HAND_BACK: where the converter reads on; RECORD: where the line after
    // it begins.
    off_t offset = 0;
    size_t output_at = 0;    // worked: where its bytes are in the block's
    size_t output_size = 0;
  };

  // The input a worker must have to pay for its start: a thread made and
  // prepared, its buffer and its first records' memory fresh to the run,
  // the records it reads handed over cold to the converter's core. A pass
  // of less than two workers' worth reads faster on the converter's thread
  // alone.
  static constexpr size_t kBytesPerWorker = size_t(8) << 20;
  // The same for a worker that uses the records too: the converter's thread
  // then only puts their bytes out, and a worker pays on far less; but a
  // pass of less than three workers' worth is over before two have paid
  // for their start.
  static constexpr size_t kBytesPerUsingWorker = size_t(1) << 20;
  static constexpr unsigned kLeastUsingWorth = 3;
  // The bytes a block's records make on a worker, beyond which its further
  // records are handed over.
  static constexpr size_t kOutputPerBlock = size_t(1) << 20;

  // Records handed over pay for their passing between threads only when
  // their lines are not short: for a short line the converter's thread does
  // about as much for each record it takes (the record's memory new to its
  // core, the tree's destruction handed back) as a worker does reading it.
  // handingOverPays tells whether the lines of a sample of the input from
  // start (kLineSample bytes, or what there is) are kLeastHandedLine long
  // on average, newlines included; false when it cannot be read.
  static constexpr size_t kLeastHandedLine = size_t(1) << 10;
  static constexpr size_t kLineSample = size_t(256) << 10;
  static bool handingOverPays(int descriptor, off_t start);

  // The block size, workers and budget for reading the given bytes: the
  // threads the process may use (THREAD_COUNT), no more than there are
  // blocks, a worker for every bytesPerWorker, and only as many as
  // WORKER_MEMORY's formula fits; at least two workers or none. Workers
  // that hand the records over leave a thread to the converter's own;
  // workers that use them (using) leave it only the bytes to put out, and
  // start only for kLeastUsingWorth of them or more. bytesPerWorker 0 is
  // the measure of the kind (kBytesPerWorker, kBytesPerUsingWorker). No
  // workers: read on the converter's thread.
  static Settings plan(off_t remaining, bool using_records, size_t bytesPerWorker = 0);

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

  // The bytes of the worked item that next() gave last; valid until the
  // next call.
  const char* bytesOf(const Item& item) const {
    return current_->output.bytes() + item.output_at;
  }

  // The workers started, and the most input bytes that were in flight at
  // once, for tests.
  unsigned workers() const { return workers_; }
  size_t peakInFlight() const;

 private:
  // One block and what it gives: a slot of the ordered work.
  struct Block {
    std::vector<Item> items;
    long lines = 0;        // lines the block held
    off_t offset = 0;      // where it begins
    char* bytes = nullptr;  // its bytes: the worker's buffer or long_line
    size_t size = 0;
    std::unique_ptr<char[]> long_line;  // a line longer than a block, until parsed
    bool failed = false;  // the worker could not finish it: hand back from offset
    // With a pass: the bytes of its records, and what the worker's pass
    // gathered over them.
    Kez2OutputBuffer output;
    std::unique_ptr<Kez2RecordPass::Gathered> gathered;
  };
  // What each worker has of its own, made before it starts.
  struct Kit {
    // A block, or a piece of a long line being scanned.
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<Kez2RecordPass> pass;
    std::unique_ptr<Kez2RecordText> placed;
  };
  // The descriptor, closed with the read-ahead however its making ends.
  struct Input {
    int descriptor;
    ~Input();
  };

  // Reads the next block for the worker, under the reading: a block that is
  // only an end (END, TOO_LONG, READ_ERROR) comes with its item and nothing
  // to parse, and one whose long line finds no memory comes failed. False
  // when the reading is over. Throws nothing: the capacity for an end's item is
  // reserved in the block beforehand.
  bool read(Block* block, unsigned worker);
  // The items of a block read, then the records the worker has been given
  // back destroyed.
  void parse(Block* block, unsigned worker);
  // Destroys the worker's records given back until the read-ahead stops.
  void rest(unsigned worker);
  bool endWith(Block* block, Item::Kind kind);
  // Fails the block at the reading position, for a worker that could not
  // make even the capacity for an end, or the memory for a long line.
  bool giveUp(Block* block);
  // Whether a block of bytes, and the records read from it, fit beside what
  // the converter's thread may need. Asked again as each block is taken: a
  // worker's records outgrow the budget's formula when lines are long (the
  // long line of test_memory_limits_threads shows it).
  bool fitsBeside(size_t bytes) const;
  // The length of the line from offset_ (newline included), read in pieces
  // into piece: 0 at the end of the input, line_limit + 1 for a line over
  // the limit (found without reading to its end), -1 on a read error.
  long long scanLine(char* piece, size_t pieceSize) const;
  // Reads size bytes at offset into bytes; the count read, -1 on an error.
  long long readAt(off_t offset, char* bytes, size_t size) const;
  // Finds and reads the lines of a block; true when one of them ends the
  // data.
  bool parseBlock(Block* block, unsigned worker) const;
  // What one line gives; true when it ends the data. `end` is where the
  // line after it begins in the input.
  bool parseLine(char* line, size_t length, long number, off_t end, Block* block,
                 unsigned worker) const;
  // Uses a record with the worker's pass, into the block's bytes; false,
  // and nothing of it kept, when the converter is to use it.
  bool useRecord(const ROSETTA& record, Item* item, Block* block, unsigned worker) const;
  // Stops and joins the workers started.
  void stop();

  const Settings settings_;
  Input input_;
  // Where the records read go when the format deletes them.
  std::shared_ptr<Kez2Disposal> disposal_;
  // Made before they start: a worker without all of it is not started.
  std::vector<Kit> kits_;
  off_t offset_;                         // where the next block begins: the reading's
  std::atomic<bool> input_done_{false};  // nothing more is read
  unsigned workers_ = 0;
  ORDERED_WORK<Block> work_;

  // The converter's side.
  Block* current_ = nullptr;
  size_t current_item_ = 0;
  long lines_before_ = 0;  // lines of the blocks taken before current_
  bool ended_ = false;
};
