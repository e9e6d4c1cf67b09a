// DOWNLOAD_TOOL: what the two download programs, kezgene and kezlink, have
// in common: their opening lines and usage frame, the flags both know, and
// the run around the request that each program fills in its own way, from
// the server list to the closing line.
//
// A program describes itself in a Program (texts it owns, static), keeps
// the settings both kinds of download have in a CommonSettings of its own,
// and hands the flags that only it knows to readFlags as a function. The
// process-wide settings (key file, switches, user name, request number) are
// FETCH_UTIL's. A DOWNLOAD_RUN owns the server list for as long as it lives
// and lends it to FETCH_UTIL.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "secret_text.h"

class FETCH_TARGET;
class ROSETTA;

namespace DOWNLOAD_TOOL {

struct Program {
  const char* name;
  const char* build_stamp;   // the program module's build date and time
  const char* usage;         // the usage text of the flags always listed
  const char* hidden_usage;  // the flags listed in debug mode only
};

// The settings of both programs that the command line sets.
struct CommonSettings {
  bool use_get_method = false;                 // -g
  std::vector<std::string> remote_repository;  // -u, in command-line order
};

enum class FlagResult { kTaken, kRefused, kUnknown };
// A flag of the program's own: its letter as typed and its value (the rest
// of the argument). kRefused after printing why; kUnknown for a letter the
// program does not know either.
using ProgramFlag = std::function<FlagResult(char letter, const char* value)>;

// The exit statuses of a run.
constexpr int kDone = 0;
constexpr int kFailed = 1;
// readFlags: the command line has been read and the run goes on.
constexpr int kGoOn = -1;

// Sets the process up for a download: a write past the file size limit
// (ulimit -f) then fails with EFBIG, and the download reports the failed
// write, instead of the process being ended by SIGXFSZ without a word.
void prepareProcess();
// "\n<name> on unx - ver <stamp> - using Glibc<version>(<release>)" and
// "\nRun start : <local date-time> ".
void printBanner(const Program& program);
// The usage text, the hidden flags in debug mode, and the build line.
void printUsage(const Program& program);
// A refused command line: the reason (when not printed already), then the
// usage; the exit status.
int refuse(const Program& program, const std::string& reason = "");

// Reads argv[first] onwards, each argument one flag, left to right. kGoOn
// when the run goes on; otherwise the exit status: -h prints the usage and
// gives kDone at once, -i prints the program report of the program's own
// file (ownProgramFile) and ends the process,
// and the first refused flag prints its reason and the usage and gives
// kFailed.
int readFlags(const Program& program, int argc, char** argv, int first, CommonSettings* common,
              const ProgramFlag& own);

// The leading decimal number of a text (blanks and a sign before it, as a C
// program reads one), 0 when there is none; a number beyond the int range
// counts as its nearest end.
int leadingNumber(const char* text);

class DOWNLOAD_RUN {
 public:
  explicit DOWNLOAD_RUN(const CommonSettings& common);
  ~DOWNLOAD_RUN();
  DOWNLOAD_RUN(const DOWNLOAD_RUN&) = delete;
  DOWNLOAD_RUN& operator=(const DOWNLOAD_RUN&) = delete;

  // The mode lines, the server list, the user name, the key file and the
  // request number; false when the run ends here with kFailed.
  bool prepare();
  // With the request the program has filled: adds its encrypted copy under
  // uploadKey, downloads the file under base and prints the closing line,
  // also after a lack of memory. The exit status.
  int download(ROSETTA* request, int tn, const SECRET_TEXT& uploadKey, const std::string& base);

 private:
  const CommonSettings& common_;
  std::unique_ptr<FETCH_TARGET> target_;
};

}  // namespace DOWNLOAD_TOOL
