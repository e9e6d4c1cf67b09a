#include "kez2readahead.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "kez2base.h"
#include "rosetta.h"
#include "thread_count.h"

namespace {

// Blocks of a quarter of a megabyte: a few wide records each, and a system
// call per block. A small input is cut smaller, so that every worker has a
// few blocks.
constexpr size_t kLargestBlock = size_t(256) << 10;
constexpr size_t kSmallestBlock = 256;
constexpr unsigned kBlocksPerThread = 4;
// Input in flight per worker: two of the largest blocks, one being read
// and one waiting for the converter. A record's tree takes about five times
// the bytes of its line, so this holds a few megabytes of records per
// worker; as much again may wait to be destroyed (Kez2Disposal).
constexpr size_t kBudgetPerWorker = 2 * kLargestBlock;
// A line longer than a block is read through in pieces of this size to find
// its end before it is held.
constexpr size_t kScanPiece = size_t(64) << 10;
// Address space that must stay free when a worker takes a block: what the
// converter's thread may come to need meanwhile for the record it writes.
constexpr size_t kConverterRoom = size_t(16) << 20;
// What a block takes per byte while it is read: the bytes and the records
// made of them (about five times the bytes).
constexpr size_t kHeldPerByte = 6;

bool endsData(const Kez2ReadAhead::Item& item) {
  switch (item.kind) {
    case Kez2ReadAhead::Item::RECORD:
      return !item.record->isValid();
    default:
      return true;
  }
}

}  // namespace

Kez2ReadAhead::Settings Kez2ReadAhead::plan(off_t remaining) {
  Settings settings;
  const size_t bytes = remaining > 0 ? static_cast<size_t>(remaining) : 0;
  const unsigned allowed = THREAD_COUNT::allowed();
  size_t block = bytes / (static_cast<size_t>(allowed) * kBlocksPerThread);
  if (block < kSmallestBlock) block = kSmallestBlock;
  if (block > kLargestBlock) block = kLargestBlock;
  const unsigned threads = THREAD_COUNT::forWork(bytes / block + 1);
  // One worker alone reads no faster than the converter's thread does by
  // itself: it reads every record while the memory of the records passes
  // between two cores. Workers pay from two on.
  settings.workers = threads >= 3 ? threads - 1 : 0;
  settings.block_bytes = block;
  settings.budget_bytes = settings.workers * kBudgetPerWorker;
  return settings;
}

namespace {

// Each worker's share of the budget in blocks: at least one.
unsigned blocksPerWorker(const Kez2ReadAhead::Settings& settings) {
  const size_t workers = settings.workers > 0 ? settings.workers : 1;
  const size_t block = settings.block_bytes > 0 ? settings.block_bytes : 1;
  const size_t blocks = settings.budget_bytes / (workers * block);
  return blocks > 0 ? static_cast<unsigned>(blocks) : 1;
}

// Fewer workers than this read no faster than the converter's thread alone.
constexpr unsigned kFewestWorkers = 2;

}  // namespace

Kez2ReadAhead::Kez2ReadAhead(const Settings& settings)
    : settings_(settings), blocks_per_worker_(blocksPerWorker(settings)), offset_(settings.start) {
  const unsigned wanted = settings_.workers > kFewestWorkers ? settings_.workers : kFewestWorkers;
  try {
    disposal_ = std::make_shared<Kez2Disposal>(wanted);
    // Every worker's share and an end.
    finished_.resize(static_cast<size_t>(wanted) * blocks_per_worker_ + 2);
    present_.assign(finished_.size(), false);
    workers_.reserve(wanted);
  } catch (...) {
    if (settings_.descriptor >= 0) close(settings_.descriptor);
    throw;
  }
  // Each worker's buffer before its thread: a worker without one is not
  // started, and fewer workers do the same work.
  const size_t capacity =
      (settings_.block_bytes > kScanPiece ? settings_.block_bytes : kScanPiece) + 1;
  for (unsigned i = 0; i < wanted; ++i) {
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
    if (worker == nullptr) break;
    worker->buffer.reset(new (std::nothrow) char[capacity]);
    if (worker->buffer == nullptr) break;
    worker->capacity = capacity;
    Worker* self = worker.get();
    workers_.push_back(std::move(worker));
    if (!self->thread.start([this, self, i] { work(self, i); })) {
      workers_.pop_back();
      break;
    }
  }
  if (workers_.size() < kFewestWorkers) {
    stop();
    if (settings_.descriptor >= 0) close(settings_.descriptor);
    throw std::runtime_error("no workers to read ahead");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  room_.notify_all();
}

Kez2ReadAhead::~Kez2ReadAhead() {
  stop();
  if (settings_.descriptor >= 0) close(settings_.descriptor);
}

void Kez2ReadAhead::stop() {
  // Closed first: a record deleted from here on is destroyed where it is,
  // and every one taken before is in a queue that its worker empties when
  // it sees the stop.
  disposal_->close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->share.notify_one();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
}

size_t Kez2ReadAhead::peakInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_in_flight_;
}

Kez2ReadAhead::Item Kez2ReadAhead::next() {
  while (!ended_ && current_item_ >= current_.items.size()) {
    if (next_take_ > 0) {
      lines_before_ += current_.lines;
      if (current_.holds_share) release(current_.worker, current_.cost, true);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t slot = next_take_ % finished_.size();
    ready_.wait(lock, [&] { return present_[slot]; });
    current_ = std::move(finished_[slot]);
    present_[slot] = false;
    lock.unlock();
    ++next_take_;
    current_item_ = 0;
    if (current_.failed) {
      ended_ = true;
      Item item;
      item.kind = Item::HAND_BACK;
      item.line = lines_before_;
      item.offset = current_.offset;
      return item;
    }
  }
  if (ended_) return Item();
  Item item = std::move(current_.items[current_item_++]);
  if (item.line > 0) item.line += lines_before_;
  if (endsData(item)) ended_ = true;
  return item;
}

void Kez2ReadAhead::work(Worker* self, unsigned index) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return started_ || stopping_; });
  }
  for (;;) {
    disposal_->destroyTaken(index);
    if (stopping_) break;
    if (input_done_) {
      // Nothing more to read: the worker stays for its records to destroy.
      if (!disposal_->waitForWork(index)) waitForStop();
      continue;
    }
    if (!waitForShare(self)) continue;
    Piece piece;
    piece.worker = index;
    bool roomForEnd = true;
    try {
      piece.items.reserve(1);
    } catch (...) {
      roomForEnd = false;
    }
    std::unique_ptr<char[]> longLine;
    char* bytes = nullptr;
    size_t size = 0;
    uint64_t sequence = 0;
    {
      std::lock_guard<std::mutex> lock(input_mutex_);
      if (roomForEnd ? !readBlock(self, &longLine, &bytes, &size, &piece, &sequence)
                     : !giveUp(&piece, &sequence)) {
        continue;
      }
    }
    if (piece.items.empty() && !piece.failed) {
      try {
        if (parseBlock(bytes, size, &piece)) input_done_ = true;
      } catch (...) {
        // Out of memory for a record or its items, or whatever else reading
        // it threw: the converter reads on from this block by itself.
        piece.items.clear();
        piece.failed = true;
        input_done_ = true;
      }
    }
    // A long line's buffer is not kept: each worker would come to hold one.
    longLine.reset();
    finish(sequence, std::move(piece));
  }
  // What was taken before the disposal closed.
  disposal_->destroyTaken(index);
}

bool Kez2ReadAhead::waitForShare(Worker* self) {
  std::unique_lock<std::mutex> lock(mutex_);
  self->share.wait(lock, [&] {
    return stopping_ || input_done_ || self->in_flight < blocks_per_worker_;
  });
  return !stopping_ && !input_done_;
}

void Kez2ReadAhead::waitForStop() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return stopping_.load(); });
}

bool Kez2ReadAhead::waitForRoom(size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] {
    return stopping_ || in_flight_ == 0 || in_flight_ + bytes <= settings_.budget_bytes;
  });
  return !stopping_;
}

void Kez2ReadAhead::finish(uint64_t sequence, Piece piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t slot = sequence % finished_.size();
    finished_[slot] = std::move(piece);
    present_[slot] = true;
  }
  ready_.notify_all();
}

void Kez2ReadAhead::claim(Worker* self, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++self->in_flight;
  in_flight_ += bytes;
  if (in_flight_ > peak_in_flight_) peak_in_flight_ = in_flight_;
}

void Kez2ReadAhead::release(unsigned worker, size_t bytes, bool piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ -= bytes;
    if (piece) --workers_[worker]->in_flight;
  }
  // Only the worker whose share it is waits for it; a long line waits for
  // the whole budget.
  if (piece) workers_[worker]->share.notify_one();
  room_.notify_all();
}

long long Kez2ReadAhead::readAt(off_t offset, char* bytes, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(settings_.descriptor, bytes + done, size - done,
                              offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

long long Kez2ReadAhead::scanLine(Worker* self) {
  char* const piece = self->buffer.get();
  const size_t pieceSize = self->capacity - 1;
  size_t length = 0;
  for (;;) {
    const long long got = readAt(offset_ + static_cast<off_t>(length), piece, pieceSize);
    if (got < 0) return -1;
    const void* newline = std::memchr(piece, '\n', static_cast<size_t>(got));
    if (newline != nullptr) {
      length += static_cast<size_t>(static_cast<const char*>(newline) - piece) + 1;
    } else {
      length += static_cast<size_t>(got);
    }
    if (length > settings_.line_limit) return static_cast<long long>(settings_.line_limit) + 1;
    if (newline != nullptr || static_cast<size_t>(got) < pieceSize) {
      return static_cast<long long>(length);
    }
  }
}

bool Kez2ReadAhead::readBlock(Worker* self, std::unique_ptr<char[]>* longLine, char** bytes,
                              size_t* size, Piece* piece, uint64_t* sequence) {
  if (stopping_ || input_done_) return false;
  auto onlyEnd = [&](Item::Kind kind) {
    Item item;
    item.kind = kind;
    if (kind != Item::END) item.line = 1;
    // Into the room reserved for it.
    piece->items.push_back(std::move(item));
    input_done_ = true;
    *sequence = next_read_++;
    return true;
  };
  piece->offset = offset_;
  size_t held = settings_.block_bytes;
  // The memory is getting short: the workers give theirs back before the
  // converter's thread runs out (it needs no more than on one thread).
  if (!roomToHold(held)) return giveUp(piece, sequence);
  // Within the shares only a long line holds more than the budget.
  if (!waitForRoom(held)) return false;
  claim(self, held);
  piece->holds_share = true;
  *bytes = self->buffer.get();
  long long got = readAt(offset_, *bytes, held);
  size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
  if (got == static_cast<long long>(held)) {
    const void* last = memrchr(*bytes, '\n', held);
    if (last != nullptr) {
      kept = static_cast<size_t>(static_cast<const char*>(last) - *bytes) + 1;
    } else {
      // A line longer than the block: its length first, then the line, alone
      // when it is longer than the budget.
      release(piece->worker, held, true);
      piece->holds_share = false;
      held = 0;
      const long long length = scanLine(self);
      if (length < 0) return onlyEnd(Item::READ_ERROR);
      if (length > static_cast<long long>(settings_.line_limit)) return onlyEnd(Item::TOO_LONG);
      held = static_cast<size_t>(length);
      // Without room for it beside what the converter may need, the
      // converter reads the line itself, into its buffer for the longest
      // line.
      if (!roomToHold(held)) return giveUp(piece, sequence);
      longLine->reset(new (std::nothrow) char[held + 1]);
      if (*longLine == nullptr) return giveUp(piece, sequence);
      if (!waitForRoom(held)) return false;
      claim(self, held);
      piece->holds_share = true;
      *bytes = longLine->get();
      got = readAt(offset_, *bytes, held);
      kept = got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  if (got < 0 || kept == 0) {
    release(piece->worker, held, true);
    piece->holds_share = false;
    return onlyEnd(got < 0 ? Item::READ_ERROR : Item::END);
  }
  if (kept < held) release(piece->worker, held - kept, false);
  piece->cost = kept;
  offset_ += static_cast<off_t>(kept);
  *size = kept;
  *sequence = next_read_++;
  return true;
}

bool Kez2ReadAhead::roomToHold(size_t bytes) const {
  return WORK_THREAD::roomFree(kConverterRoom + kHeldPerByte * bytes);
}

bool Kez2ReadAhead::giveUp(Piece* piece, uint64_t* sequence) {
  if (stopping_ || input_done_) return false;
  piece->failed = true;
  piece->offset = offset_;
  input_done_ = true;
  *sequence = next_read_++;
  return true;
}

bool Kez2ReadAhead::parseBlock(char* bytes, size_t size, Piece* piece) const {
  bytes[size] = '\0';
  char* line = bytes;
  char* const end = bytes + size;
  long number = 0;
  while (line < end) {
    ++number;
    char* newline = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    char* next = newline != nullptr ? newline + 1 : end;
    const size_t length = static_cast<size_t>(next - line);
    if (length > settings_.line_limit) {
      Item item;
      item.kind = Item::TOO_LONG;
      item.line = number;
      piece->items.push_back(std::move(item));
      piece->lines = number;
      return true;
    }
    if (parseLine(line, length, number, piece)) {
      piece->lines = number;
      return true;
    }
    line = next;
  }
  piece->lines = number;
  // The input ended here without a newline: the next read finds nothing.
  return false;
}

bool Kez2ReadAhead::parseLine(char* line, size_t length, long number, Piece* piece) const {
  // As the one-thread reader sees the line: up to a NUL byte, if it holds
  // one; the first byte that is not white space must be a marker.
  const size_t visible = strnlen(line, length);
  char* start = line;
  char* const stop = line + visible;
  while (start < stop && std::isspace(static_cast<unsigned char>(*start))) ++start;
  if (start == stop || (*start != KEZ2BASE::record_marker && *start != KEZ2BASE::trailer_marker)) {
    return false;
  }
  Item item;
  item.marker = *start;
  item.line = number;
  if (start + 1 == stop || start[1] != '[') {
    item.kind = Item::NO_TREE;
    piece->items.push_back(std::move(item));
    return true;
  }
  // The line ends at its last "]" (not looking at its first byte).
  size_t cut = visible;
  while (cut > 1 && line[cut - 1] != ']') --cut;
  line[cut] = '\0';
  char* text = start + 1;
  const size_t offset = static_cast<size_t>(text - line);
  const size_t textSize = cut > offset ? cut - offset : 0;
  if (item.marker == KEZ2BASE::trailer_marker) {
    item.kind = Item::TRAILER;
    item.trailer.assign(text, textSize);
    piece->items.push_back(std::move(item));
    return true;
  }
  item.kind = Item::RECORD;
  disposal_->destroyOne(piece->worker);
  {
    // What reading throws ends the block (work()).
    Kez2DeferredReports::Capture capture(&item.reports);
    item.record.reset(new Kez2Disposal::Record(disposal_, piece->worker));
    item.record->serializeInPlace(text, textSize, true);
    if (item.record->isValid()) KEZ2BASE::sortRecord(item.record.get(), settings_.sort_by_name);
  }
  const bool ends = endsData(item);
  piece->items.push_back(std::move(item));
  return ends;
}
