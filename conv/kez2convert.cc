// KEZ2BASE::convert and initInput: one conversion from end to end, from the
// names of the outputs to the closing lines of the log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kez2base.h"
#include "kez2names.h"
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

  // An input named like its log ("x.log") would be emptied before it is
  // read.
  if (names.log_name == inputName || isSameFile(names.log_name, inputName)) {
    return "Failed to open logfile \"" + names.log_name + "\"";
  }
  log_file = std::fopen(names.log_name.c_str(), "w");
  if (log_file == nullptr) return "Failed to open logfile \"" + names.log_name + "\"";
  std::printf("\nOpened logfile \"%s\"", names.log_name.c_str());
  std::fputs(kLogOpening, log_file);
  loggit("Current path: " + getCurrentPath());

  input_file = std::fopen(inputName.c_str(), "r");
  if (input_file == nullptr) return "Failed to open input file \"" + inputName + "\"";
  bufferInput();
  loggit("Opened input file \"" + inputName + "\"");

  std::string rejected = initHead();
  if (!rejected.empty()) {
    messageCallback(rejected);
    std::exit(1);
  }
  loggit("PLUV header processed");
  rejected = initInput();
  if (!rejected.empty()) {
    messageCallback(rejected);
    std::exit(1);
  }

  // The data outputs are staged and published only once the run has
  // succeeded; none may replace the input.
  outputs.protect(inputName);
  std::string result;
  try {
    result = convertFormat(names.output_base);
  } catch (...) {
    outputs.discardAll();
    throw;
  }
  std::fclose(input_file);
  input_file = nullptr;
  if (result.empty() && isValid()) {
    result = outputs.publishAll();
  } else {
    outputs.discardAll();
  }

  messageCallback(formatted("%d/%d data rows processed", nrows_read, ndata_expected));

  long elapsed = static_cast<long>(std::difftime(std::time(nullptr), start));
  loggit(formatted("Time required: %dm %ds", static_cast<int>(elapsed / 60),
                   static_cast<int>(elapsed % 60)));
  loggit(formatted("%d warning messages were generated.", getNCaveats()));
  for (const std::string& caveat : *getCaveatsPtr()) loggit("* " + caveat);
  std::fclose(log_file);
  log_file = nullptr;
  return result;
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
