#include "kez2readahead.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "kez2base.h"
#include "kez2recordtext.h"
#include "rosetta.h"
#include "thread_count.h"
#include "worker_memory.h"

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
constexpr unsigned kBlocksPerWorker = 2;
constexpr size_t kBudgetPerWorker = kBlocksPerWorker * kLargestBlock;
// A line longer than a block is read through in pieces of this size to find
// its end before it is held.
constexpr size_t kScanPiece = size_t(64) << 10;
// What the converter's thread may come to need, beside the workers, for the
// record it writes.
constexpr size_t kConverterBytes = size_t(16) << 20;

// What a slot keeps of its block's bytes from one block to the next: a
// block that made more (a long line's record) gives its memory back.
constexpr size_t kKeptOutput = 2 * Kez2ReadAhead::kOutputPerBlock;

bool endsData(const Kez2ReadAhead::Item& item) {
  return item.kind != Kez2ReadAhead::Item::RECORD ||
         (!item.worked && !item.record->isValid());
}

}  // namespace

namespace {

// Fewer workers than this read no faster than the converter's thread alone.
constexpr unsigned kFewestWorkers = 2;

}  // namespace

Kez2ReadAhead::Settings Kez2ReadAhead::plan(off_t remaining, bool using_records,
                                             size_t bytesPerWorker) {
  Settings settings;
  const size_t bytes = remaining > 0 ? static_cast<size_t>(remaining) : 0;
  const unsigned allowed = THREAD_COUNT::allowed();
  size_t block = bytes / (static_cast<size_t>(allowed) * kBlocksPerThread);
  if (block < kSmallestBlock) block = kSmallestBlock;
  if (block > kLargestBlock) block = kLargestBlock;
  unsigned threads = THREAD_COUNT::forWork(bytes / block + 1);
  if (bytesPerWorker == 0) bytesPerWorker = using_records ? kBytesPerUsingWorker : kBytesPerWorker;
  unsigned workers;
  if (using_records) {
    // The converter's thread only puts out what the workers made, and
    // waits for them meanwhile: a worker for every thread.
    const size_t paying = bytes / bytesPerWorker;
    workers = paying < threads ? static_cast<unsigned>(paying) : threads;
    if (paying < kLeastUsingWorth) workers = 0;
  } else {
    // The converter's thread and a worker for every bytesPerWorker. One
    // worker alone reads no faster than the converter's thread does by
    // itself: it reads every record while the memory of the records passes
    // between two cores. Workers pay from two on.
    const size_t paying = 1 + bytes / bytesPerWorker;
    if (paying < threads) threads = static_cast<unsigned>(paying);
    workers = threads > kFewestWorkers ? threads - 1 : 0;
  }
  // Only as many as their formula fits beside what the converter's thread
  // may need: under a limit (`ulimit -v`) a read-ahead that does not fit is
  // not begun, so that it takes nothing from the converter's own run.
  const size_t buffer = block > kScanPiece ? block : kScanPiece;
  uint64_t each = WORKER_MEMORY::readingWorker(buffer, kBudgetPerWorker);
  if (using_records) each += kBlocksPerWorker * kOutputPerBlock;
  workers = WORKER_MEMORY::workersThatFit(workers, each, kConverterBytes);
  settings.workers = workers >= kFewestWorkers ? workers : 0;
  settings.block_bytes = block;
  settings.budget_bytes = settings.workers * kBudgetPerWorker;
  return settings;
}

bool Kez2ReadAhead::handingOverPays(int descriptor, off_t start) {
  // Read in pieces on the stack: the sample takes nothing from the heap.
  char piece[size_t(16) << 10];
  size_t got = 0;
  size_t lines = 0;
  bool ended = true;  // the last byte read ends a line
  while (got < kLineSample) {
    const size_t wanted = std::min(sizeof piece, kLineSample - got);
    const ssize_t read = pread(descriptor, piece, wanted, start + static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    const char* const end = piece + read;
    for (const char* at = piece;;) {
      const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
      if (newline == nullptr) break;
      ++lines;
      at = static_cast<const char*>(newline) + 1;
    }
    ended = piece[read - 1] == '\n';
    got += static_cast<size_t>(read);
  }
  if (got == 0) return false;
  // A line the sample ends within counts as one of its length so far.
  if (!ended) ++lines;
  return got / lines >= kLeastHandedLine;
}

namespace {

// Each worker's share of the budget in blocks: at least one.
unsigned blocksPerWorker(const Kez2ReadAhead::Settings& settings) {
  const size_t workers = settings.workers > 0 ? settings.workers : 1;
  const size_t block = settings.block_bytes > 0 ? settings.block_bytes : 1;
  const size_t blocks = settings.budget_bytes / (workers * block);
  return blocks > 0 ? static_cast<unsigned>(blocks) : 1;
}

unsigned workersWanted(const Kez2ReadAhead::Settings& settings) {
  return settings.workers > kFewestWorkers ? settings.workers : kFewestWorkers;
}

// What each worker's buffer holds: a block, or a piece of a long line being
// scanned (and a NUL after it).
size_t bufferBytes(const Kez2ReadAhead::Settings& settings) {
  return settings.block_bytes > kScanPiece ? settings.block_bytes : kScanPiece;
}

}  // namespace

Kez2ReadAhead::Input::~Input() {
  if (descriptor >= 0) close(descriptor);
}

Kez2ReadAhead::Kez2ReadAhead(const Settings& settings)
    : settings_(settings),
      input_{settings.descriptor},
      disposal_(std::make_shared<Kez2Disposal>(workersWanted(settings))),
      offset_(settings.start),
      work_(static_cast<size_t>(workersWanted(settings)) * blocksPerWorker(settings)) {
  const unsigned wanted = workersWanted(settings_);
  const size_t capacity = bufferBytes(settings_) + 1;
  const bool using_records = settings_.pass != nullptr && settings_.columns != nullptr;
  kits_.reserve(wanted);
  for (unsigned i = 0; i < wanted; ++i) {
    Kit kit;
    try {
      kit.buffer.reset(new char[capacity]);
      if (using_records) {
        kit.pass = settings_.pass->forWorker();
        if (kit.pass == nullptr) break;
        kit.placed.reset(new Kez2RecordText(*settings_.columns));
      }
    } catch (const std::bad_alloc&) {
      break;
    }
    kits_.push_back(std::move(kit));
  }
  work_.setBudget(settings_.budget_bytes);
  if (kits_.size() >= kFewestWorkers) {
    workers_ = work_.startReading(
        static_cast<unsigned>(kits_.size()), blocksPerWorker(settings_),
        [this](Block* block, unsigned worker) { return read(block, worker); },
        [this](Block* block, unsigned worker) { parse(block, worker); },
        [this](unsigned worker) { rest(worker); });
  }
  if (workers_ < kFewestWorkers) {
    stop();
    throw std::runtime_error("no workers to read ahead");
  }
}

Kez2ReadAhead::~Kez2ReadAhead() { stop(); }

void Kez2ReadAhead::stop() {
  // Closed first: a record deleted from here on is destroyed where it is,
  // and every one taken before is in a queue that its worker empties when
  // it sees the stop.
  disposal_->close();
  work_.stop();
  work_.finish();
}

size_t Kez2ReadAhead::peakInFlight() const { return work_.peakHeld(); }

Kez2ReadAhead::Item Kez2ReadAhead::next() {
  while (!ended_ && (current_ == nullptr || current_item_ >= current_->items.size())) {
    if (current_ != nullptr) {
      lines_before_ += current_->lines;
      work_.release(current_);
    }
    current_ = work_.next();
    current_item_ = 0;
    if (current_ == nullptr) {
      ended_ = true;
    } else if (current_->failed) {
      ended_ = true;
      Item item;
      item.kind = Item::HAND_BACK;
      item.line = lines_before_;
      item.offset = current_->offset;
      return item;
    } else if (current_->gathered != nullptr) {
      // The block's records are the converter's from here on.
      settings_.pass->merge(*current_->gathered);
    }
  }
  if (ended_) return Item();
  Item item = std::move(current_->items[current_item_++]);
  if (item.line > 0) item.line += lines_before_;
  if (endsData(item)) ended_ = true;
  return item;
}

void Kez2ReadAhead::parse(Block* block, unsigned worker) {
  Kit& kit = kits_[worker];
  if (block->items.empty() && !block->failed) {
    block->output.clear(kKeptOutput);
    try {
      if (parseBlock(block, worker)) input_done_ = true;
      if (kit.pass != nullptr) block->gathered = kit.pass->gathered();
    } catch (...) {
      // Out of memory for a record, its items or its bytes, or whatever
      // else reading it threw: the converter reads on from this block by
      // itself, and what the worker's pass gathered over it goes too.
      block->items.clear();
      block->failed = true;
      if (kit.pass != nullptr) kit.pass->gathered();
      block->output.clear(0);
      input_done_ = true;
    }
  }
  // A long line's buffer is not kept: each worker would come to hold one.
  block->long_line.reset();
  disposal_->destroyTaken(worker);
}

void Kez2ReadAhead::rest(unsigned worker) {
  // Nothing more to read: the worker stays for its records to destroy.
  while (disposal_->waitForWork(worker)) disposal_->destroyTaken(worker);
  // What was taken before the disposal closed.
  disposal_->destroyTaken(worker);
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

long long Kez2ReadAhead::scanLine(char* piece, size_t pieceSize) const {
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

bool Kez2ReadAhead::read(Block* block, unsigned worker) {
  if (input_done_) return false;
  block->items.clear();
  block->lines = 0;
  block->failed = false;
  // What the slot's last block gathered; a block that comes with its end
  // only is not parsed, and gathers nothing.
  block->gathered.reset();
  try {
    block->items.reserve(1);
  } catch (...) {
    return giveUp(block);
  }
  block->offset = offset_;
  size_t held = settings_.block_bytes;
  // The memory is getting short: the workers give theirs back before the
  // converter's thread runs out (it needs no more than on one thread).
  if (!fitsBeside(held)) return giveUp(block);
  // Within the shares only a long line holds more than the budget.
  if (!work_.hold(block, held)) return false;
  block->bytes = kits_[worker].buffer.get();
  long long got = readAt(offset_, block->bytes, held);
  size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
  if (got == static_cast<long long>(held)) {
    const void* last = memrchr(block->bytes, '\n', held);
    if (last != nullptr) {
      kept = static_cast<size_t>(static_cast<const char*>(last) - block->bytes) + 1;
    } else {
      // A line longer than the block: its length first, then the line, alone
      // when it is longer than the budget.
      work_.letGo(block, held);
      held = 0;
      const long long length = scanLine(block->bytes, bufferBytes(settings_));
      if (length < 0) return endWith(block, Item::READ_ERROR);
      if (length > static_cast<long long>(settings_.line_limit)) {
        return endWith(block, Item::TOO_LONG);
      }
      held = static_cast<size_t>(length);
      // Without memory for it the converter reads the line itself, into its
      // buffer for the longest line.
      if (!fitsBeside(held)) return giveUp(block);
      block->long_line.reset(new (std::nothrow) char[held + 1]);
      if (block->long_line == nullptr) return giveUp(block);
      if (!work_.hold(block, held)) return false;
      block->bytes = block->long_line.get();
      got = readAt(offset_, block->bytes, held);
      kept = got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  if (got < 0 || kept == 0) {
    work_.letGo(block, held);
    return endWith(block, got < 0 ? Item::READ_ERROR : Item::END);
  }
  if (kept < held) work_.letGo(block, held - kept);
  offset_ += static_cast<off_t>(kept);
  block->size = kept;
  return true;
}

bool Kez2ReadAhead::endWith(Block* block, Item::Kind kind) {
  Item item;
  item.kind = kind;
  if (kind != Item::END) item.line = 1;
  // Into the capacity reserved for it.
  block->items.push_back(std::move(item));
  input_done_ = true;
  return true;
}

bool Kez2ReadAhead::fitsBeside(size_t bytes) const {
  uint64_t needed = kConverterBytes + WORKER_MEMORY::readingWorker(0, bytes);
  // Their bytes too, where the worker uses the records: a text's quotes
  // doubled, with what the block made before.
  if (settings_.pass != nullptr) needed += 2 * uint64_t{bytes} + kOutputPerBlock;
  return WORKER_MEMORY::freeAddressSpace() >= needed;
}

bool Kez2ReadAhead::giveUp(Block* block) {
  block->failed = true;
  block->offset = offset_;
  input_done_ = true;
  return true;
}

bool Kez2ReadAhead::parseBlock(Block* block, unsigned worker) const {
  char* const bytes = block->bytes;
  const size_t size = block->size;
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
      block->items.push_back(std::move(item));
      block->lines = number;
      return true;
    }
    const off_t lineEnd = block->offset + static_cast<off_t>(next - bytes);
    if (parseLine(line, length, number, lineEnd, block, worker)) {
      block->lines = number;
      return true;
    }
    line = next;
  }
  block->lines = number;
  // The input ended here without a newline: the next read finds nothing.
  return false;
}

bool Kez2ReadAhead::parseLine(char* line, size_t length, long number, off_t end, Block* block,
                              unsigned worker) const {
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
  item.offset = end;
  if (start + 1 == stop || start[1] != '[') {
    item.kind = Item::NO_TREE;
    block->items.push_back(std::move(item));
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
    block->items.push_back(std::move(item));
    return true;
  }
  item.kind = Item::RECORD;
  if (kits_[worker].pass == nullptr) {
    disposal_->destroyOne(worker);
    // What reading throws ends the block (parse()).
    Kez2DeferredReports::Capture capture(&item.reports);
    item.record.reset(new Kez2Disposal::Record(disposal_, worker));
    item.record->serializeInPlace(text, textSize, true);
    if (item.record->isValid()) KEZ2BASE::sortRecord(item.record.get(), settings_.sort_by_name);
  } else {
    // Read, used and destroyed here: only its bytes go on.
    Kez2DeferredReports::Capture capture(&item.reports);
    std::unique_ptr<ROSETTA> record(new ROSETTA());
    record->serializeInPlace(text, textSize, true);
    if (record->isValid()) KEZ2BASE::sortRecord(record.get(), settings_.sort_by_name);
    if (record->isValid() && useRecord(*record, &item, block, worker)) {
      item.worked = true;
    } else {
      item.record = std::move(record);
    }
  }
  const bool ends = endsData(item);
  block->items.push_back(std::move(item));
  return ends;
}

bool Kez2ReadAhead::useRecord(const ROSETTA& record, Item* item, Block* block,
                              unsigned worker) const {
  Kez2OutputBuffer& output = block->output;
  if (output.gathered() >= kOutputPerBlock) return false;
  const Kit& kit = kits_[worker];
  const size_t before = output.gathered();
  const size_t reports = item->reports.size();
  try {
    kit.placed->load(&record);
    // Whether the pass ends after it is the converter's pass's to say.
    kit.pass->take(record, *kit.placed, &output);
    item->note = kit.pass->note(record);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The converter's pass uses it again, and throws what it threw here,
    // where one thread would.
    output.cutTo(before);
    item->reports.cutTo(reports);
    item->note.clear();
    return false;
  }
  item->output_at = before;
  item->output_size = output.gathered() - before;
  return true;
}
