/*
 * Holds one output file at a time. createFile closes the previous file, asks the output set for a
 * staged file and wraps it in a buffer, and every put goes through that buffer until closeFile or
 * the destructor releases it. A stage counter enforces the call order start, first record, finish.
 * writeValue sends a tree member to the date, time, number or text writers, each of which returns
 * the characters it put. Static helpers test codes as numbers and make texts safe inside script
 * comments and quotes. runStep turns whatever a step throws into a failure text.
 */
#include "kez2output.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kez2base.h"
#include "kez2recordtext.h"
#include "kez2staged.h"
#include "rosebase.h"
#include "rosetta.h"
#include "xclock.h"
#include "xdate.h"
#include "xtime.h"

Kez2Output::Kez2Output(const std::string& base, Kez2OutputSet& outputs)
    : base(base), outputs_(outputs) {}

Kez2Output::~Kez2Output() {
  // A failing close leaves the file to the output set, which then refuses
  // to publish it.
  if (buffer_ != nullptr) buffer_->close();
}

void Kez2Output::setEncoding(KEZ2BASE* converter) { source = converter; }

ROSETTA* Kez2Output::getEncoding(int codingId) {
  if (source == nullptr) throw std::logic_error("No encoding file");
  return source->getEncoding(codingId);
}

std::string Kez2Output::getCurrentPath() const {
  if (source == nullptr) return "";
  // The separator is appended so that callers can join a file name directly, as pathForScript
  // does.
  return source->getCurrentPath() + source->getPathSeparator();
}

std::string Kez2Output::createFile(const std::string& suffix) {
  // Closing first means a write failure of the previous file throws here, before a new name is
  // asked of the set.
  closeFile();
  std::string name = base + suffix;
  std::string refusal;
  StagedFile* file = outputs_.create(name, &refusal);
  // The set's refusal text follows the name directly, whether or not it is empty.
  if (file == nullptr) throw std::runtime_error("FAILURE, unable to create " + name + refusal);
  // A buffer that cannot be had leaves the file unwritten, for the set to
  // discard with the failed run.
  buffer_ = std::make_unique<Kez2OutputBuffer>(*file);
  // out_ and file_ are set together, so put writes into this buffer and streamFailed also checks
  // the file's stream error flag.
  out_ = buffer_.get();
  file_ = file;
  file_name_ = name;
  // Reset so that a put made while no file was open does not count against the new file.
  failed_ = false;
  return name;
}

void Kez2Output::addField(const Kez2Field& field) { fields.push_back(field); }

void Kez2Output::copyLinesOf(const Kez2Output& writer) {
  fields = writer.fields;
  // Writing lines, with no file of its own to check for.
  stage = 2;
  source = nullptr;
}

bool Kez2Output::take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) {
  // A line writer's memory for this line; the file's buffer otherwise.
  if (file_ == nullptr) out_ = out;
  addRecord(record, &placed);
  return true;
}

bool Kez2Output::tookWorked(const std::string&, int64_t) {
  // Throws if no file was created or the writer has already finished; otherwise moves stage 1 to 2
  // as a record written here would.
  checkFileReady();
  if (streamFailed()) throw std::runtime_error("Error writing to " + file_name_);
  return true;
}

std::vector<std::string> Kez2Output::uniqueNames(const std::vector<size_t>& indexes,
                                                 const std::vector<std::string>& wanted,
                                                 const Kez2NameRule& rule) {
  std::vector<Kez2Renamed> renamed;
  // Each renaming holds the position in wanted of the changed name and of the name it collided
  // with; indexes maps both back to fields for the caveat.
  std::vector<std::string> given = kez2UniqueNames(wanted, rule, &renamed);
  if (source != nullptr) {
    for (const Kez2Renamed& renaming : renamed) {
      source->setCaveat(kez2RenamedCaveat(renaming, fields[indexes[renaming.index]].nam,
                                          fields[indexes[renaming.holder]].nam));
    }
  }
  return given;
}

void Kez2Output::start() {
  // Starting twice, or with no fields, is refused.
  if (stage != 0 || fields.empty()) throw std::logic_error("Not ready to start");
  stage = 1;
}

void Kez2Output::checkFileReady() {
  switch (stage) {
    case 0:
      throw std::logic_error("No data file created");
    case 1:
      if (file_ == nullptr) throw std::logic_error("Output file not open");
      // Stage 2 is reached only with an open file; later calls pass straight through.
      stage = 2;
      return;
    case 2:
      return;
    case 3:
      throw std::logic_error("Output file closed");
    default:
      throw std::logic_error("Invalid output stage");
  }
}

void Kez2Output::finish() {
  // At least one record must have moved the stage to 2, so a file with no records cannot be
  // finished.
  if (stage != 2) throw std::logic_error("No output file created");
  stage = 3;
}

bool Kez2Output::streamFailed() const {
  // file_ is null for a line writer, whose memory is checked only through out_.
  return failed_ || out_ == nullptr || out_->failed() ||
         (file_ != nullptr && std::ferror(file_->stream()) != 0);
}

void Kez2Output::closeFile() {
  if (buffer_ == nullptr) return;
  const bool closed = buffer_->close();
  // The buffer is closed even after a failed put, and the members are cleared before throwing, so
  // after the exception no file counts as open.
  const bool written = closed && !failed_;
  buffer_.reset();
  out_ = nullptr;
  file_ = nullptr;
  if (!written) throw std::runtime_error("Error writing to " + file_name_);
}

uint64_t Kez2Output::writeString(const std::string& s, const char* escape, const char* drop,
                                 char mark) {
  uint64_t count = 0;
  bool separator = false;
  for (char b : s) {
    // The cast makes bytes 128 to 255 negative, so they count as separators along with control
    // characters and the blank; example: "a \t b" writes "a b" and returns 3.
    if (static_cast<signed char>(b) <= 32) {
      separator = true;
      continue;
    }
    // Dropped bytes leave separator as it was: with ';' dropped, "a ;b" writes "a b" but "a;b"
    // writes "ab".
    if (drop != nullptr && std::strchr(drop, b) != nullptr) continue;
    // A pending run becomes a blank only when a later kept byte follows, so runs at either end
    // write nothing.
    if (count > 0 && separator) {
      put(' ');
      ++count;
    }
    if (escape != nullptr && std::strchr(escape, b) != nullptr) {
      put(mark);
      ++count;
    }
    put(b);
    ++count;
    separator = false;
  }
  return count;
}

uint64_t Kez2Output::writeValue(const ROSE_BASE* value) {
  if (value == nullptr) return 0;
  switch (value->type()) {
    case 'd':
      return writeDate(value->getDate());
    case 't':
      return writeDateTime(value->getTime());
    case 'i':
    case 'l':
    case 'r': {
      char text[Kez2RecordText::kLongestValue];
      // putValue returns the end of the text it formatted, or null, in which case the member's
      // getString text is written instead.
      if (const char* end = Kez2RecordText::putValue(*value, text)) {
        return writeNumber(std::string(text, static_cast<size_t>(end - text)));
      }
      return writeNumber(value->getString());
    }
    default:
      // The member's stored string is written when storedString gives one; otherwise its getString
      // text is used.
      if (const std::string* stored = Kez2RecordText::storedString(*value)) {
        return writeText(*stored);
      }
      return writeText(value->getString());
  }
}

// printf into the output; the forms used here are short.
static std::string formatted(const char* pattern, int a, int b, int c) {
  char text[64];
  int length = std::snprintf(text, sizeof text, pattern, a, b, c);
  // A formatting error (negative length) yields the empty string.
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

uint64_t Kez2Output::writeDate(const XDATE& date) {
  std::string text = formatted("%4d-%02d-%02d", date.getYear(), date.getMonth(), date.getDay());
  put(text);
  return text.size();
}

uint64_t Kez2Output::writeTime(const XCLOCK& time) {
  std::string text =
      formatted("%02d:%02d:%02d", time.getHour(), time.getMinute(), time.getSecond());
  put(text);
  return text.size();
}

uint64_t Kez2Output::writeDateTime(const XTIME& t) {
  uint64_t count = writeDate(t);
  put(' ');
  // Example: 2010-01-05 and 09:05:30 give 10 + 1 + 8 = 19 characters.
  return count + 1 + writeTime(t);
}

uint64_t Kez2Output::writeNumber(const std::string& s) {
  put(s);
  return s.size();
}

std::string Kez2Output::runStep(const std::function<void()>& step) {
  std::string failure;
  try {
    step();
    return "";
  } catch (const std::string& text) {
    failure = text;
  } catch (const std::bad_alloc&) {
    failure = KEZ2BASE::out_of_memory;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // An empty text would read as success, and the partial files would be
  // published.
  return failure.empty() ? "Internal error - uncaught exception" : failure;
}

std::string Kez2Output::commentSafe(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    safe += text[i];
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') safe += ' ';
  }
  return safe;
}

std::string Kez2Output::todayText() {
  XDATE today;
  return std::to_string(today.getDay()) + " " + today.getMonthAbbrev() + " " +
         std::to_string(today.getYear());
}

std::string Kez2Output::pathForScript(const std::string& fileName) const {
  if (!fileName.empty() && fileName[0] == '/') return fileName;
  std::string directory = getCurrentPath();
  // A directory text of two characters or fewer, such as "./", is left out, so the name stays
  // relative to where the script runs.
  return directory.size() > 2 ? directory + fileName : fileName;
}

void Kez2Output::writeProgramHeader(const std::string& kind, const std::string& writer,
                                    const char* buildStamp) {
  put("/* " + kind + " program " + commentSafe(file_name_) + " created " + todayText() + " by " +
      writer + " " + buildStamp + " */\n");
}

static bool startsName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

uint64_t Kez2Output::writeLabelText(const std::string& text, const char* drop, char sigil,
                                    const char* alsoBefore) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (std::strchr(drop, c) == nullptr) kept += c;
  }
  // After the drop, so that no dropped byte can bring a name next to the
  // sigil.
  std::string safe;
  safe.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    safe += kept[i];
    // Example with sigil '&': "&x" becomes "& x", while a final "&" or "& " is left unchanged.
    if (kept[i] != sigil || i + 1 == kept.size()) continue;
    const char next = kept[i + 1];
    // The NUL test is needed because strchr matches the terminator, which would otherwise put a
    // blank after every sigil followed by a NUL byte.
    if (startsName(next) || (next != '\0' && std::strchr(alsoBefore, next) != nullptr)) safe += ' ';
  }
  // No escapes or drops here, but runs of separators still collapse to one blank.
  return writeString(safe, nullptr, nullptr);
}

bool Kez2Output::isPlainNumber(const std::string& code) {
  size_t i = 0;
  auto digits = [&code, &i]() {
    size_t first = i;
    while (i < code.size() && code[i] >= '0' && code[i] <= '9') ++i;
    return i - first;
  };
  // Examples: "-1.5e3", ".5" and "5." pass; "." and "1e" fail, and so does " 1", since no white
  // space is skipped.
  if (i < code.size() && (code[i] == '+' || code[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < code.size() && code[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < code.size() && (code[i] == 'e' || code[i] == 'E')) {
    ++i;
    if (i < code.size() && (code[i] == '+' || code[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == code.size();
}

bool Kez2Output::isWholeNumber(const std::string& code, int* value) {
  size_t i = 0;
  // strtol's white space: blank, \t, \n, \v, \f, \r.
  while (i < code.size() && (code[i] == ' ' || (code[i] >= '\t' && code[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < code.size() && (code[i] == '+' || code[i] == '-')) negative = code[i++] == '-';
  const size_t first = i;
  int64_t magnitude = 0;
  for (; i < code.size() && code[i] >= '0' && code[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (code[i] - '0');
    // The check after each digit keeps magnitude small however many digits follow; 2147483648 and
    // -2147483648 are both refused.
    if (magnitude > INT32_MAX) return false;  // also stops the growth
  }
  // Fails with no digits ("", "+", blanks only) or anything after them, trailing white space
  // included: "12 " is refused.
  if (i == first || i != code.size()) return false;
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}
