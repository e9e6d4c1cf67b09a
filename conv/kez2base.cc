/*
 * Implements the parts of the converter that every format shares: construction, which allocates
 * the line buffer, sets the process locale and installs the tree's error and warning handlers;
 * teardown; the message sink and the log; the row counter with its progress messages and dots; and
 * small string helpers. The static main points at the converter most recently constructed. Each
 * tree handler sends its report to the active deferred-report holder when there is one, and
 * otherwise to main.
 */
#include "kez2base.h"

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <utility>

#include "kez2deferred.h"
#include "kez2readahead.h"
#include "rosetta.h"

// Each constructor sets this, and only the destructor of the converter it points at clears it, so
// destroying an older converter leaves a newer one in place.
KEZ2BASE* KEZ2BASE::main = nullptr;
const std::string KEZ2BASE::locale = "EN_GB";

KEZ2BASE::KEZ2BASE() {
  // malloc rather than new: a failed allocation must leave an invalid
  // converter that can still report, not an exception out of a factory.
  line_buffer_size_ = static_cast<size_t>(max_linesize) + 2;
  line_buffer = static_cast<char*>(std::malloc(line_buffer_size_));
  if (line_buffer == nullptr) {
    // Keeps the recorded size in step with the missing buffer.
    line_buffer_size_ = 0;
    setInvalid("Internal buffer allocation failed");
  }
  std::setlocale(LC_ALL, locale.c_str());
  // The handlers are process-wide, so each new converter installs them again and main then decides
  // which converter they mark.
  ROSETTA::setWarningHandler(rosettaWarningHandler);
  ROSETTA::setErrorHandler(rosettaErrorHandler);
  main = this;
}

KEZ2BASE::~KEZ2BASE() {
  // Stops the read-ahead workers before the stream they read from can be closed.
  stopReadAhead();
  // A non-empty input_buffer_ means bufferInput gave the stream the converter's buffer, which is
  // freed with the converter, so the stream is closed here; any other stream is left to the
  // driver.
  if (input_file != nullptr && !input_buffer_.empty()) std::fclose(input_file);
  // Flushes the recorded errors to a log that is still open, with no closing line.
  closeLogWith("");
  std::free(line_buffer);
  delete encodings;
  if (main == this) main = nullptr;
}

void KEZ2BASE::setMessageCallback(KEZ2BASE_MESSAGE_CALLBACK callback) {
  message_callback = callback;
}

void KEZ2BASE::messageCallback(std::string message) const {
  if (message_callback == nullptr) return;
  // A sink that fails must not take the conversion down with it.
  try {
    message_callback(std::move(message));
  } catch (...) {
  }
}

void KEZ2BASE::loggit(std::string line) const {
  // Each entry starts with a newline, so entries stay separated without a trailing newline.
  if (log_file != nullptr) std::fprintf(log_file, "\n%s", line.c_str());
}

void KEZ2BASE::counterStart() {
  nrows_read = 0;
  messageCallback("Starting data processing");
}

void KEZ2BASE::counterIncrement() {
  ++nrows_read;
  // With both intervals at 10000, a multiple of 10000 prints a message and never also a dot. At
  // row 20000 the text is "Done  20,000".
  if (message_interval > 0 && nrows_read % message_interval == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Done %3d,%3.3d", nrows_read / 1000, nrows_read % 1000);
    messageCallback(text);
  } else if (dot_interval > 0 && nrows_read % dot_interval == 0) {
    // Not flushed: the dots show with the next message, which flushes.
    std::fputs(".", stdout);
  }
}

void KEZ2BASE::counterFinalise() {
  char text[64];
  std::snprintf(text, sizeof text, "Read %d rows", nrows_read);
  messageCallback(text);
}

// A wide dataset takes long per row, so it shows a dot more often.
void KEZ2BASE::setDotInterval() {
  // Integer division: 1500 columns give k 20 and dots every 500 rows; 4000 columns give k 53,
  // capped at a divisor of 40, so every 250 rows; under 450 columns leave the interval unchanged.
  int k = num_cols / 75;
  if (k > 40) {
    dot_interval /= 40;
  } else if (k > 5) {
    dot_interval /= k;
  }
}

int KEZ2BASE::getNDataExpected() const {
  // Still returns -1; the caveat only records that the count was asked for too early.
  if (ndata_expected < 0) setCaveat("Count of ndata_expected used before known");
  return ndata_expected;
}

std::string KEZ2BASE::getCurrentPath() const {
  std::vector<char> path(100000);
  // On failure the message is reported and "." stands for the working directory.
  if (getcwd(path.data(), path.size()) == nullptr) {
    messageCallback("Unable to determine current unix path");
    return ".";
  }
  return path.data();
}

std::string KEZ2BASE::doubleEscape(std::string s, char c) {
  std::string escaped;
  escaped.reserve(s.size());
  // Each occurrence of c is doubled: "it's" with '\'' becomes "it''s".
  for (char b : s) {
    escaped += b;
    if (b == c) escaped += b;
  }
  return escaped;
}

void KEZ2BASE::string2Lower(std::string* s) {
  if (s == nullptr) return;
  for (char& c : *s) c = char2Lower(c);
}

char KEZ2BASE::char2Lower(char c) {
  // tolower is defined for unsigned char values and EOF only.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool KEZ2BASE::rosettaErrorHandler(const ROSETTA*, int code, std::string message) {
  // While a holder is active, the report is only queued and no converter is touched.
  if (Kez2DeferredReports* held = Kez2DeferredReports::active()) {
    held->add(Kez2DeferredReports::ROSETTA_ERROR, code, "", std::move(message));
    return true;
  }
  std::printf("\nRosetta error: %s", message.c_str());
  // Any tree error in the process marks the newest converter invalid; the return is true on both
  // paths.
  if (main != nullptr) main->setInvalid(message);
  return true;
}

bool KEZ2BASE::rosettaWarningHandler(const ROSETTA*, int code, std::string message) {
  if (Kez2DeferredReports* held = Kez2DeferredReports::active()) {
    held->add(Kez2DeferredReports::ROSETTA_WARNING, code, "", std::move(message));
    return true;
  }
  std::printf("\nRosetta warning: %s", message.c_str());
  if (main != nullptr) main->setCaveat(message);
  return true;
}

void KEZ2BASE::resetProcessStateForTests() {
  // The two caches of extractField and the count of encoding loads, which lets loadEncodings
  // attempt a load once more.
  last_good = -1;
  last_bad = -1;
  ncalls = 0;
}
