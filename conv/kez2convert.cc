// KEZ2BASE::convert and initInput: one conversion from end to end, from the
// names of the outputs to the closing lines of the log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fresh_file.h"
#include "kez2base.h"
#include "kez2names.h"
#include "output_mode.h"
#include "same_file.h"

// The log names the build of this module, in the banner's form.
static const char kLogOpening[] = "kez_conv logfile, exe-comp" __DATE__ " " __TIME__;

static std::string formatted(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
static std::string formatted(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string KEZ2BASE::convert(std::string inputName, std::string outputBase) {
  std::time_t start = std::time(nullptr);

  Kez2RunNames names = Kez2RunNames::derive(inputName, outputBase);
  if (!names.failure.empty()) return names.failure;

  // No output of the run, the log included, may replace a file it reads:
  // the dataset, the field lists and the encoding file, read already or
  // still to be read when a format asks for a coding.
  outputs.protect(inputName);
  if (encodings == nullptr && ncalls == 0) outputs.protect(encoding_file);
  // An input named like its log ("x.log") would be replaced before it is
  // read, and so would a list or encoding file of that name.
  if (names.log_name == inputName || outputs.isProtected(names.log_name)) {
    return "Failed to open logfile \"" + names.log_name + "\"" + Kez2OutputSet::kReadByTheRun;
  }
  // Written in place rather than staged: the log must tell how every run
  // ended, one that stops the process or is cut short included. Like every
  // output of the run, never readable by more users than the dataset.
  log_file = createFreshFile(names.log_name, sourceBitsOf(inputName));
  if (log_file == nullptr) return "Failed to open logfile \"" + names.log_name + "\"";
  std::printf("\nOpened logfile \"%s\"", names.log_name.c_str());
  std::fputs(kLogOpening, log_file);
  loggit("Current path: " + getCurrentPath());

  input_file = std::fopen(inputName.c_str(), "r");
  if (input_file == nullptr) {
    std::string failure = "Failed to open input file \"" + inputName + "\"";
    endLog(failure);
    return failure;
  }
  bufferInput();
  FileIdentity dataset;
  if (FileIdentity::of(fileno(input_file), &dataset)) outputs.protect(dataset);
  outputs.setSourceBits(sourceBitsOf(fileno(input_file)));
  loggit("Opened input file \"" + inputName + "\"");

  std::string rejected = initHead();
  if (!rejected.empty()) {
    messageCallback(rejected);
    closeLogWith(rejected);
    std::exit(1);
  }
  loggit("PLUV header processed");
  rejected = initInput();
  if (!rejected.empty()) {
    messageCallback(rejected);
    closeLogWith(rejected);
    std::exit(1);
  }

  // The data outputs are staged and published only once the run has
  // succeeded.
  std::string result;
  try {
    result = convertFormat(names.output_base);
  } catch (...) {
    stopReadAhead();
    outputs.discardAll();
    throw;
  }
  stopReadAhead();
  std::fclose(input_file);
  input_file = nullptr;
  if (result.empty() && isValid()) {
    result = outputs.publishAll();
    for (const std::string& text : outputs.leftBeside()) setCaveat(text);
  } else {
    outputs.discardAll();
  }

  messageCallback(formatted("%d/%d data rows processed", nrows_read, ndata_expected));
  // Data that may be incomplete are worth more than a line of the log: the
  // caveat shows here too, among the last lines of the run.
  if (!incomplete_caveat.empty()) messageCallback(incomplete_caveat);

  long elapsed = static_cast<long>(std::difftime(std::time(nullptr), start));
  loggit(formatted("Time required: %dm %ds", static_cast<int>(elapsed / 60),
                   static_cast<int>(elapsed % 60)));
  loggit(formatted("%d warning messages were generated.", getNCaveats()));
  for (const std::string& caveat : *getCaveatsPtr()) loggit("* " + caveat);
  endLog(result);
  return result;
}

std::string KEZ2BASE::endingLine(const std::string& result) const {
  if (!isValid()) return formatted("Conversion terminated due to %d validity errors.", getNErrors());
  if (!result.empty()) return "Output failure: " + result;
  return "";
}

void KEZ2BASE::endLog(const std::string& result) { closeLogWith(endingLine(result)); }

void KEZ2BASE::closeLogWith(const std::string& lastLine) {
  if (log_file == nullptr) return;
  // The errors were shown on the console as they were recorded. Written
  // without a text made for them: this runs in the destructor too, where a
  // memory shortage must not end the process.
  for (const std::string& error : *getErrorsPtr()) {
    std::fprintf(log_file, "\nValidity error: %s", error.c_str());
  }
  if (!lastLine.empty()) std::fprintf(log_file, "\n%s", lastLine.c_str());
  std::fclose(log_file);
  log_file = nullptr;
}

std::string KEZ2BASE::initInput() {
  loggit("Version: " + version);
  loggit(formatted("Application %d, Basket %d, Run %d, type=%d", app_id, basket_id, run_id,
                   run_type));
  loggit(formatted("Number of data columns %d", num_cols));
  if (log_file != nullptr) std::fflush(log_file);

  if (num_cols < 1) setInvalid("num_cols not positive");
  // Unsigned, so that a negative run type is outside too.
  if (static_cast<unsigned>(run_type) > 3u) {
    setInvalid(formatted("Invalid run-type (%d) for conversion", run_type));
  }
  if (!isValid()) return "Dataset invalid";

  checkHeaders();
  if (!isValid()) return "Dataset headers invalid";

  std::printf("\nHeaders loaded for %d columns", num_cols);
  // A failed rewind does not stop the run: the format finds no records, and
  // the run ends with the validity summary.
  if (!rewind()) setInvalid("failed to rewind input");
  return "";
}
