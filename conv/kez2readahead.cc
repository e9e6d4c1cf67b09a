#include "kez2readahead.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kez2base.h"
#include "rosetta.h"
#include "staged_cleanup.h"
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

bool endsData(const Kez2ReadAhead::Item& item) {
  switch (item.kind) {
    case Kez2ReadAhead::Item::RECORD:
      return !item.failure && !item.record->isValid();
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

Kez2ReadAhead::Kez2ReadAhead(const Settings& settings)
    : settings_(settings),
      disposal_(std::make_shared<Kez2Disposal>(settings.budget_bytes / 2)),
      offset_(settings.start) {
  const unsigned count = settings_.workers > 0 ? settings_.workers : 1;
  workers_.reserve(count);
  try {
    // The workers inherit the mask: the clean-up handler never runs on them.
    staged_cleanup::SignalBlock block;
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back(&Kez2ReadAhead::work, this);
  } catch (...) {
    // Fewer workers do the same work; none cannot.
    if (workers_.empty()) {
      if (settings_.descriptor >= 0) close(settings_.descriptor);
      throw;
    }
  }
}

Kez2ReadAhead::~Kez2ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  disposal_->close();
  for (std::thread& worker : workers_) worker.join();
  if (settings_.descriptor >= 0) close(settings_.descriptor);
}

size_t Kez2ReadAhead::peakInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_in_flight_;
}

Kez2ReadAhead::Item Kez2ReadAhead::next() {
  while (!ended_ && current_item_ >= current_.items.size()) {
    if (next_take_ > 0) {
      lines_before_ += current_.lines;
      release(current_.cost);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return finished_.count(next_take_) != 0; });
    auto found = finished_.find(next_take_);
    current_ = std::move(found->second);
    finished_.erase(found);
    ++next_take_;
    current_item_ = 0;
  }
  if (ended_) return Item();
  Item item = std::move(current_.items[current_item_++]);
  if (item.line > 0) item.line += lines_before_;
  if (endsData(item)) ended_ = true;
  return item;
}

void Kez2ReadAhead::work() {
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  for (;;) {
    disposal_->destroyTaken();
    if (stopping_) return;
    if (input_done_) {
      // Nothing more to read: the worker stays for the records to destroy.
      disposal_->waitForWork();
      continue;
    }
    Piece piece;
    size_t size = 0;
    uint64_t sequence = 0;
    {
      std::lock_guard<std::mutex> lock(input_mutex_);
      try {
        if (!readBlock(&buffer, &capacity, &size, &piece, &sequence)) continue;
      } catch (...) {
        // No memory for a block or a line: the data end here, and the
        // converter learns why.
        buffer.reset();
        capacity = 0;
        piece = Piece();
        Item item;
        item.kind = Item::FAILURE;
        item.failure = std::current_exception();
        piece.items.push_back(std::move(item));
        input_done_ = true;
        sequence = next_read_++;
      }
    }
    if (piece.items.empty()) {
      try {
        if (parseBlock(buffer.get(), size, &piece)) input_done_ = true;
      } catch (...) {
        // Out of memory for the items themselves: the data end at this
        // block, and the converter learns why.
        piece.items.clear();
        Item item;
        item.kind = Item::FAILURE;
        item.failure = std::current_exception();
        piece.items.push_back(std::move(item));
        input_done_ = true;
      }
    }
    // A long line's buffer is not kept: each worker would come to hold one.
    if (capacity > settings_.block_bytes + 1) {
      buffer.reset();
      capacity = 0;
    }
    finish(sequence, std::move(piece));
  }
}

void Kez2ReadAhead::finish(uint64_t sequence, Piece piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.emplace(sequence, std::move(piece));
  }
  ready_.notify_all();
}

bool Kez2ReadAhead::acquire(size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] {
    return stopping_ || in_flight_ == 0 || in_flight_ + bytes <= settings_.budget_bytes;
  });
  if (stopping_) return false;
  in_flight_ += bytes;
  if (in_flight_ > peak_in_flight_) peak_in_flight_ = in_flight_;
  return true;
}

void Kez2ReadAhead::release(size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ -= bytes;
  }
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

long long Kez2ReadAhead::scanLine() {
  std::unique_ptr<char[]> piece(new char[kScanPiece]);
  size_t length = 0;
  for (;;) {
    const long long got = readAt(offset_ + static_cast<off_t>(length), piece.get(), kScanPiece);
    if (got < 0) return -1;
    const void* newline = std::memchr(piece.get(), '\n', static_cast<size_t>(got));
    if (newline != nullptr) {
      length += static_cast<size_t>(static_cast<const char*>(newline) - piece.get()) + 1;
    } else {
      length += static_cast<size_t>(got);
    }
    if (length > settings_.line_limit) return static_cast<long long>(settings_.line_limit) + 1;
    if (newline != nullptr || static_cast<size_t>(got) < kScanPiece) {
      return static_cast<long long>(length);
    }
  }
}

bool Kez2ReadAhead::readBlock(std::unique_ptr<char[]>* buffer, size_t* capacity, size_t* size,
                              Piece* piece, uint64_t* sequence) {
  if (stopping_ || input_done_) return false;
  auto onlyEnd = [&](Item::Kind kind) {
    Item item;
    item.kind = kind;
    if (kind != Item::END) item.line = 1;
    piece->items.push_back(std::move(item));
    input_done_ = true;
    *sequence = next_read_++;
    return true;
  };
  size_t held = settings_.block_bytes;
  if (!acquire(held)) return false;
  if (*capacity < held + 1) {
    buffer->reset(new char[held + 1]);
    *capacity = held + 1;
  }
  long long got = readAt(offset_, buffer->get(), held);
  size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
  if (got == static_cast<long long>(held)) {
    const void* last = memrchr(buffer->get(), '\n', held);
    if (last != nullptr) {
      kept = static_cast<size_t>(static_cast<const char*>(last) - buffer->get()) + 1;
    } else {
      // A line longer than the block: its length first, then the line alone.
      release(held);
      held = 0;
      const long long length = scanLine();
      if (length < 0) return onlyEnd(Item::READ_ERROR);
      if (length > static_cast<long long>(settings_.line_limit)) return onlyEnd(Item::TOO_LONG);
      held = static_cast<size_t>(length);
      if (!acquire(held)) return false;
      buffer->reset(new char[held + 1]);
      *capacity = held + 1;
      got = readAt(offset_, buffer->get(), held);
      kept = got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  if (got < 0 || kept == 0) {
    release(held);
    return onlyEnd(got < 0 ? Item::READ_ERROR : Item::END);
  }
  if (kept < held) release(held - kept);
  piece->cost = kept;
  offset_ += static_cast<off_t>(kept);
  *size = kept;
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
  disposal_->destroyOne();
  {
    Kez2DeferredReports::Capture capture(&item.reports);
    try {
      item.record.reset(new Kez2Disposal::Record(disposal_, length));
      item.record->serializeInPlace(text, textSize, true);
      if (item.record->isValid()) KEZ2BASE::sortRecord(item.record.get(), settings_.sort_by_name);
    } catch (...) {
      item.failure = std::current_exception();
    }
  }
  const bool ends = endsData(item);
  piece->items.push_back(std::move(item));
  return ends;
}
