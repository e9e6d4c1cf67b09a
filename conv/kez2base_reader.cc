#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <exception>

#include "kez2base.h"
#include "kez2readahead.h"
#include "kez2readahead_testing.h"
#include "rosetta.h"
#include "work_thread.h"
#include "worker_memory.h"

namespace {
// The input a read-ahead worker must have; 0: the read-ahead's own measure.
size_t g_read_ahead_bytes_per_worker = 0;
}  // namespace

void KEZ2READAHEAD_TESTING::setBytesPerWorker(size_t bytes) {
  g_read_ahead_bytes_per_worker = bytes;
}

KEZ2BASE::LineStatus KEZ2BASE::readLine() {
  line_length = 0;
  if (input_file == nullptr || line_buffer == nullptr) return LINE_END;
  // fgets stores at most limit - 1 bytes and a NUL after the last. The slot
  // of that NUL when the buffer fills is set first: it is cleared only when
  // limit - 1 bytes were read, whatever bytes they are (a NUL among them
  // included), and the line then fits only when its last byte is the
  // newline or the input ends there.
  size_t limit = static_cast<size_t>(max_linesize);
  if (limit > line_buffer_size_ - 2) limit = line_buffer_size_ - 2;
  if (limit < 2) limit = 2;
  char* filled = line_buffer + limit - 1;
  *filled = '\n';
  if (std::fgets(line_buffer, static_cast<int>(limit), input_file) == nullptr) {
    line_buffer[0] = '\0';
    return std::ferror(input_file) ? LINE_READ_ERROR : LINE_END;
  }
  line_length = std::strlen(line_buffer);
  if (*filled != '\0' || filled[-1] == '\n') return LINE_OK;
  int next = std::getc(input_file);
  if (next == EOF) return std::ferror(input_file) ? LINE_READ_ERROR : LINE_OK;
  std::ungetc(next, input_file);
  // Beyond the limit: the rest of the line is read through and dropped, so
  // that it cannot pass for a line of its own. The first part stays in the
  // buffer for the header's size check.
  // A piece that does not fill the buffer ended at the newline (or the end
  // of the input), as above, whatever bytes it holds.
  std::vector<char> rest(1 << 16);
  for (;;) {
    rest.back() = '\n';
    if (std::fgets(rest.data(), static_cast<int>(rest.size()), input_file) == nullptr) break;
    if (rest.back() != '\0' || rest[rest.size() - 2] == '\n') break;
  }
  return std::ferror(input_file) ? LINE_READ_ERROR : LINE_TOO_LONG;
}

void KEZ2BASE::bufferInput() {
  if (input_file == nullptr) return;
  input_buffer_.assign(size_t(1) << 20, '\0');
  if (std::setvbuf(input_file, input_buffer_.data(), _IOFBF, input_buffer_.size()) != 0) {
    input_buffer_.clear();
    input_buffer_.shrink_to_fit();
  }
}

void KEZ2BASE::cutAfterLastBracket() {
  size_t length = line_length;
  for (; length > 1; --length) {
    if (line_buffer[length - 1] == ']') break;
    line_buffer[length - 1] = '\0';
  }
  line_length = length;
}

void KEZ2BASE::cautionIncomplete(const std::string& caveat) {
  incomplete_caveat = caveat;
  setCaveat(caveat);
}

void KEZ2BASE::refuseInput(const std::string& reason) {
  pass_ended = true;
  loggit("Invalid deserialization in getInputData");
  setInvalid(reason);
}

void KEZ2BASE::refuseNoTree(char type) {
  // A marker that no tree follows is a broken line, not the end of the
  // data: the run must not pass for complete.
  refuseInput(std::string(type == record_marker ? "Malformed record" : "Malformed trailer") +
              " at input line " + std::to_string(input_line_number) + ": no tree after \"" +
              std::string(1, type) + "\"");
}

void KEZ2BASE::refuseLongLine() {
  refuseInput("Input line " + std::to_string(input_line_number) + " is longer than " +
              std::to_string(max_linesize - 1) + " bytes");
}

void KEZ2BASE::refuseReadError() {
  refuseInput("Read error on input file at line " + std::to_string(input_line_number));
}

char* KEZ2BASE::getInputLine(char* type) {
  *type = 0;
  for (;;) {
    LineStatus status = readLine();
    if (status == LINE_END) return nullptr;
    ++input_line_number;
    if (status == LINE_TOO_LONG) {
      refuseLongLine();
      return nullptr;
    }
    if (status == LINE_READ_ERROR) {
      refuseReadError();
      return nullptr;
    }
    const char* start = line_buffer;
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    if (*start != record_marker && *start != trailer_marker) continue;
    *type = *start;
    if (start[1] != '[') return nullptr;
    return const_cast<char*>(start + 1);
  }
}

void KEZ2BASE::endOfInput() {
  pass_ended = true;
  // A dataset ends with its trailer: without one it may have been cut
  // short at a line end, where nothing else would show it.
  if (!count_checked) {
    count_checked = true;
    cautionIncomplete("No trailer line: the dataset ends after " +
                      std::to_string(records_this_pass) + " records and may be incomplete");
  }
}

void KEZ2BASE::readTrailer(const std::string& text) {
  pass_ended = true;
  if (ndata_expected <= 0) {
    ROSETTA trailer{text};
    if (!trailer.isValid()) return;
    ndata_expected = trailer.getIntDefault("npids", -1);
  }
  if (ndata_expected >= 0 && !count_checked) {
    count_checked = true;
    if (records_this_pass != ndata_expected) {
      cautionIncomplete("Trailer gives " + std::to_string(ndata_expected) +
                        " participants but " + std::to_string(records_this_pass) +
                        " records were read");
    }
  }
}

void KEZ2BASE::sortRecord(ROSETTA* record, bool byName) {
  // One member per column: a format that looks members up by name does a
  // binary search once the record is sorted.
  if (record->count() > 10) {
    if (byName) {
      record->sort();
    } else {
      record->sortNested();
    }
  }
}

ROSETTA* KEZ2BASE::takeRecord(ROSETTA* record) {
  if (!record->isValid()) {
    delete record;
    pass_ended = true;
    loggit("Invalid deserialization in getInputData");
    return nullptr;
  }
  ++records_this_pass;
  return record;
}

ROSETTA* KEZ2BASE::getInputData() {
  // Records as trees: workers that use them for a pass give them no more.
  if (read_ahead_pass != nullptr) endRecordPass();
  return getInputData(nullptr, nullptr);
}

ROSETTA* KEZ2BASE::getInputData(Kez2RecordPass* pass, Worked* worked) {
  if (worked != nullptr) worked->taken = false;
  if (pass_ended || input_file == nullptr) return nullptr;
  if (!reader_chosen) startReadAhead(worked != nullptr ? pass : nullptr);
  ROSETTA* record = read_ahead ? takeReadAhead(worked) : readRecordHere();
  // The workers go as soon as the data have ended.
  if (pass_ended) stopReadAhead();
  return record;
}

void KEZ2BASE::endRecordPass() {
  if (!read_ahead || read_ahead_pass == nullptr) return;
  endReadAhead();
  // The stream is where the pass began: the lines after the last record
  // taken are read here from now on.
  reader_chosen = true;
  if (fseeko(input_file, read_ahead_resume, SEEK_SET) != 0) {
    refuseReadError();
    return;
  }
  input_line_number = read_ahead_resume_line;
}

ROSETTA* KEZ2BASE::readRecordHere() {
  char type = 0;
  char* text = getInputLine(&type);
  if (text == nullptr) {
    if (pass_ended) return nullptr;  // a refused line, already reported
    if (type != 0) {
      refuseNoTree(type);
    } else {
      endOfInput();
    }
    return nullptr;
  }
  cutAfterLastBracket();

  if (type == trailer_marker) {
    readTrailer(std::string(text));
    return nullptr;
  }

  // Read in the line buffer itself, which the next line overwrites anyway:
  // a wide record's line is not copied first.
  // A line without a "]" has been cleared up to its first byte: its text is
  // empty then.
  const size_t offset = static_cast<size_t>(text - line_buffer);
  ROSETTA* record = new ROSETTA();
  record->serializeInPlace(text, line_length > offset ? line_length - offset : 0, true);
  if (record->isValid()) sortRecord(record, records_by_name);
  return takeRecord(record);
}

void KEZ2BASE::startReadAhead(Kez2RecordPass* pass) {
  reader_chosen = true;
  // The workers' tree reports are held back only by the converter's own
  // handlers; with others installed they would be made on the workers.
  const bool ownHandlers =
      (ROSETTA::errorHandler == nullptr || ROSETTA::errorHandler == rosettaErrorHandler) &&
      (ROSETTA::warningHandler == nullptr || ROSETTA::warningHandler == rosettaWarningHandler);
  if (!ownHandlers || line_buffer == nullptr) return;
  struct stat status;
  const int descriptor = fileno(input_file);
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const off_t start = ftello(input_file);
  if (start < 0) return;
  // Before the plan: its stack is part of what the workers take.
  startEndingThread();
  Kez2ReadAhead::Settings settings =
      Kez2ReadAhead::plan(status.st_size - start, pass != nullptr, g_read_ahead_bytes_per_worker);
  // Where the records would be handed over, only long lines pay for it (the
  // converter's tests lower the bytes a worker must have, and read ahead
  // whatever the lines).
  if (settings.workers == 0 ||
      (pass == nullptr && g_read_ahead_bytes_per_worker == 0 &&
       !Kez2ReadAhead::handingOverPays(descriptor, start))) {
    read_ahead_ending.reset();
    return;
  }
  size_t limit = static_cast<size_t>(max_linesize);
  if (limit > line_buffer_size_ - 2) limit = line_buffer_size_ - 2;
  if (limit < 2) limit = 2;
  settings.line_limit = limit - 1;
  settings.sort_by_name = records_by_name;
  settings.start = start;
  settings.pass = pass;
  settings.columns = pass != nullptr ? &columns : nullptr;
  // A descriptor of its own: the stream may be closed meanwhile.
  settings.descriptor = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (settings.descriptor < 0) {
    read_ahead_ending.reset();
    return;
  }
  try {
    read_ahead = std::make_unique<Kez2ReadAhead>(settings);
  } catch (...) {
    // No thread to be had: the pass reads here.
    read_ahead_ending.reset();
    WORKER_MEMORY::giveBackFreed();
    return;
  }
  read_ahead_pass = pass;
  read_ahead_first_line = input_line_number;
  read_ahead_resume = start;
  read_ahead_resume_line = input_line_number;
}

ROSETTA* KEZ2BASE::takeReadAhead(Worked* worked) {
  Kez2ReadAhead::Item item = read_ahead->next();
  if (item.line > 0) input_line_number = read_ahead_first_line + item.line;
  item.reports.replay();
  switch (item.kind) {
    case Kez2ReadAhead::Item::RECORD:
      read_ahead_resume = item.offset;
      read_ahead_resume_line = input_line_number;
      if (item.worked) {
        ++records_this_pass;
        worked->taken = true;
        worked->bytes = read_ahead->bytesOf(item);
        worked->size = item.output_size;
        worked->note = std::move(item.note);
        return nullptr;
      }
      return takeRecord(item.record.release());
    case Kez2ReadAhead::Item::TRAILER:
      readTrailer(item.trailer);
      return nullptr;
    case Kez2ReadAhead::Item::NO_TREE:
      refuseNoTree(item.marker);
      return nullptr;
    case Kez2ReadAhead::Item::TOO_LONG:
      refuseLongLine();
      return nullptr;
    case Kez2ReadAhead::Item::READ_ERROR:
      refuseReadError();
      return nullptr;
    case Kez2ReadAhead::Item::HAND_BACK:
      // The workers could not go on (short of memory): this thread reads
      // on from there, as it does on one thread.
      endReadAhead();
      if (fseeko(input_file, item.offset, SEEK_SET) != 0) {
        refuseReadError();
        return nullptr;
      }
      return readRecordHere();
    default:
      endOfInput();
      return nullptr;
  }
}

void KEZ2BASE::startEndingThread() {
  // Under a limit on the address space, what the workers took must be this
  // thread's to map again once they end, as one thread would have it: the
  // read-ahead is destroyed on a thread started before it, which ends then.
  if (WORKER_MEMORY::freeAddressSpace() == UINT64_MAX) return;
  try {
    read_ahead_ending = std::make_unique<STANDBY_THREAD>();
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!read_ahead_ending->start()) read_ahead_ending.reset();
}

void KEZ2BASE::endReadAhead() {
  read_ahead_pass = nullptr;
  if (read_ahead_ending != nullptr) {
    // With the small blocks this thread freed of what the workers made.
    std::vector<void*> cached = WORKER_MEMORY::takeCachedBlocks();
    read_ahead_ending->run([this, &cached] {
      read_ahead.reset();
      WORKER_MEMORY::freeBlocks(&cached);
    });
    read_ahead_ending.reset();
  }
  read_ahead.reset();
  WORKER_MEMORY::giveBackFreed();
}

void KEZ2BASE::stopReadAhead() {
  if (!read_ahead) return;
  endReadAhead();
  // The stream is not where the workers had read to: the pass is over.
  pass_ended = true;
}

bool KEZ2BASE::rewind() {
  stopReadAhead();
  if (input_file == nullptr) return false;
  if (std::fseek(input_file, 0, SEEK_SET) != 0) return false;
  std::clearerr(input_file);
  input_line_number = 0;
  records_this_pass = 0;
  pass_ended = false;
  reader_chosen = false;
  return true;
}
