/*
 * Shared parts of the download programs: the banner and usage output, a reader for the flags both
 * programs know, and the run that wraps one request. A program reads its flags with readFlags,
 * which fills its CommonSettings and hands any other letter to the program's own function. It then
 * builds a DOWNLOAD_RUN on those settings, and prepare must succeed before download is called.
 * Switches such as verbose, debug and the key file are written straight into FETCH_UTIL as they
 * are read.
 */
#include "download_tool.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "authkey.h"
#include "fetutil.h"
#include "ftarget.h"
#include "kez_settings.h"
#include "own_program_file.h"
#include "reposit.h"
#include "webfetch.h"
#include "xtime.h"

namespace DOWNLOAD_TOOL {

namespace {

// Handles ASCII only: a character outside A to Z, such as '#', comes back unchanged.
char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void prepareProcess() { signal(SIGXFSZ, SIG_IGN); }

void printBanner(const Program& program) {
#if defined(__GLIBC__)
  const char* version = gnu_get_libc_version();
  const char* release = gnu_get_libc_release();
#else
  const char* version = nullptr;
  const char* release = nullptr;
#endif
  printf("\n%s on %s - ver %s", program.name, FETCH_UTIL::getOpSys().c_str(), program.build_stamp);
  printf(" - using Glibc%s(%s)", version != nullptr ? version : "?", release != nullptr ? release : "?");
  printf("\nRun start : %s ", XTIME().iso().c_str());
}

void printUsage(const Program& program) {
  printf("%s", program.usage);
  if (FETCH_UTIL::debug) printf("%s", program.hidden_usage);
  printf("\n\nCompiled : %s\n", program.build_stamp);
}

int refuse(const Program& program, const std::string& reason) {
  printf("%s", reason.c_str());
  printUsage(program);
  return kFailed;
}

int readFlags(const Program& program, int argc, char** argv, int first, CommonSettings* common,
              const ProgramFlag& own) {
  for (int i = first; i < argc; ++i) {
    const char* argument = argv[i];
    // A bare word refuses the whole command line, so a value must be joined to its letter, as in
    // -uhost.
    if (argument[0] != '-') {
      return refuse(program, "\nFlags must begin with '-'");
    }
    const char letter = argument[1];
    // For a lone "-" the letter is the terminator, so value points at that terminator and is empty
    // rather than past the end.
    const char* value = letter == '\0' ? argument + 1 : argument + 2;
    // Shared flags match in either case, but the program's own function later gets the letter
    // exactly as typed.
    switch (lowerCase(letter)) {
      case 'a': {
        const std::string complaint = AUTH_KEY::validFilename(value);
        if (!complaint.empty()) {
          printf("\nInvalid authentication file\n%s\"", complaint.c_str());
          return refuse(program);
        }
        FETCH_UTIL::auth_file = value;
        break;
      }
      case 'g':
        common->use_get_method = true;
        break;
      case 'h':
        printUsage(program);
        return kDone;
      case 'i':
        // The program's own file, also when it was started by its bare
        // name along the search path.
        FETCH_UTIL::showProgramInfo(program.name,
                                    ownProgramFile(argv[0] != nullptr ? argv[0] : "").c_str());
      case 's':
        if (!FETCH_UTIL::specifyCGI(value)) return refuse(program);
        break;
      case 't':
        FETCH_UTIL::timing = true;
        break;
      case 'u':
        FETCH_UTIL::verbose = true;
        if (!FETCH_UTIL::checkServerName(value)) {
          printf("\nInvalid repository \"%s\"", value);
          return refuse(program);
        }
        common->remote_repository.push_back(value);
        break;
      case 'v':
        FETCH_UTIL::verbose = true;
        break;
      case '#':
        // Any other value is ignored, and nothing says why.
        if (strcmp(value, KEZ_SETTINGS::kDebugAccessText) == 0) FETCH_UTIL::debug = true;
        break;
      default:
        // Only letters that none of the shared cases take reach the program's function.
        switch (own(letter, value)) {
          case FlagResult::kTaken:
            break;
          case FlagResult::kRefused:
            return refuse(program);
          case FlagResult::kUnknown:
            // A lone "-" has no letter to show.
            if (letter == '\0') {
              printf("\nUnrecognised flag -");
            } else {
              printf("\nUnrecognised flag -%c", letter);
            }
            return refuse(program);
        }
    }
  }
  return kGoOn;
}

int leadingNumber(const char* text) {
  // strtoll skips leading blanks, reads an optional sign and gives 0 when no digits follow. On
  // overflow it saturates at the long long limits, which these clamps bring into int range, so
  // "99999999999" gives INT_MAX.
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Holds a reference, so common must outlive the run.
DOWNLOAD_RUN::DOWNLOAD_RUN(const CommonSettings& common) : common_(common) {}

DOWNLOAD_RUN::~DOWNLOAD_RUN() {
  // Clears the shared pointer only while it is still this run's, so FETCH_UTIL is never left
  // pointing at a freed target.
  if (FETCH_UTIL::target == target_.get()) FETCH_UTIL::target = nullptr;
}

bool DOWNLOAD_RUN::prepare() {
  if (FETCH_UTIL::verbose) printf("\nVerbose mode activated");
  if (FETCH_UTIL::debug) printf("\nDebug mode activated");
  target_ = std::make_unique<FETCH_TARGET>(FETCH_UTIL::debug);
  // Lent before any step that can fail, so the destructor always finds it to clear.
  FETCH_UTIL::target = target_.get();
  if (!REPOSITORY::initTargets(common_.remote_repository)) return false;
  FETCH_UTIL::username = FETCH_UTIL::getUsername();
  if (!FETCH_UTIL::loadAuthentication()) {
    printf("\nInvalid authentication\n");
    return false;
  }
  // The request number advances only after every step above has passed.
  ++FETCH_UTIL::sequence;
  return true;
}

int DOWNLOAD_RUN::download(ROSETTA* request, int tn, const SECRET_TEXT& uploadKey,
                           const std::string& base) {
  bool created = false;
  // The run ends with its closing line whatever memory it lacked; what the
  // download held is free again by then.
  try {
    // Declared inside the try, so the client is destroyed before the closing line prints.
    WEB_FETCH client(common_.use_get_method ? WEB_FETCH::kGet : WEB_FETCH::kPost);
    // A failed copy skips the fetch, leaving created false and the status kFailed.
    if (!REPOSITORY::addRequestCopy(request, FETCH_UTIL::enc_key, FETCH_UTIL::debug, uploadKey)) {
      printf("\nInternal encryption failure #UK");
    } else {
      created = FETCH_UTIL::fetchFile(&client, request, tn, base, nullptr);
    }
  } catch (const std::bad_alloc&) {
    printf("%s", FETCH_UTIL::kOutOfMemory);
  }
  printf("\nRun end : %s\n", XTIME().iso().c_str());
  return created ? kDone : kFailed;
}

}  // namespace DOWNLOAD_TOOL
