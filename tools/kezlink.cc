// kezlink's driver: its usage text, its settings and flags, the linkage
// request and the base name of the file it downloads.
#include "kezlink.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "bulcom.h"
#include "download_tool.h"
#include "fetutil.h"
#include "memory_guard.h"
#include "reposit.h"
#include "rosetta.h"

namespace {

// The usage text comes in two parts: the main flags, and separately the -g, -s and -u flags for
// the request method, script and server.
const DOWNLOAD_TOOL::Program kProgram = {
    "kezlink", __DATE__ " " __TIME__,
    "\nUsage: kezlink [flags]"
    "\n -a\tauthentication file (application_id + 24-char key)"
    "\n -b\tfetch bridging file linking to this application ID"
    "\n -h\tshow this usage message then exit"
    "\n -i\tshow program version information only then exit"
    "\n -r\tfetch Returned-dataset with this ID"
    "\n -v\tverbose mode on",
    "\n\n -g\tuse GET"
    "\n -s\tspecify cgi target Script"
    "\n -u\tspecify server url/address"};

// Either id counts as given only when above 0.
int bridge_id = 0;
// Filled only by -r; -b and -r exclude each other, which program checks.
int arc_id = 0;
// Filled by readFlags with the settings every download tool shares, then passed to the download
// run.
DOWNLOAD_TOOL::CommonSettings common;

// Handles the two flags kezlink adds, in either case, keeping the number at the start of each
// value; any other letter gives kUnknown.
DOWNLOAD_TOOL::FlagResult ownFlag(char letter, const char* value) {
  using DOWNLOAD_TOOL::FlagResult;
  switch (letter) {
    case 'b':
    case 'B':
      bridge_id = DOWNLOAD_TOOL::leadingNumber(value);
      return FlagResult::kTaken;
    case 'r':
    case 'R':
      arc_id = DOWNLOAD_TOOL::leadingNumber(value);
      return FlagResult::kTaken;
    default:
      return FlagResult::kUnknown;
  }
}

// The whole program, but for a lack of memory.
int program(int argc, char** argv) {
  DOWNLOAD_TOOL::prepareProcess();
  DOWNLOAD_TOOL::printBanner(kProgram);
  FETCH_UTIL::remote_script = "ward.cgi";
  const int flags = DOWNLOAD_TOOL::readFlags(kProgram, argc, argv, 1, &common, ownFlag);
  // Any result but kGoOn, such as after help or version output or a bad flag, becomes the exit
  // status.
  if (flags != DOWNLOAD_TOOL::kGoOn) return flags;
  // An id of 0 or less counts as absent, so "-b 0" alone is refused here.
  if (bridge_id <= 0 && arc_id <= 0) {
    return DOWNLOAD_TOOL::refuse(kProgram, "\nEither -b or -r must be specified");
  }
  if (bridge_id > 0 && arc_id > 0) {
    return DOWNLOAD_TOOL::refuse(kProgram, "\nOnly one of -b or -r can be specified");
  }

  DOWNLOAD_TOOL::DOWNLOAD_RUN run(common);
  if (!run.prepare()) return DOWNLOAD_TOOL::kFailed;
  if (FETCH_UTIL::verbose) {
    printf("\nRequest(%d) %s for Returned dataset \"%d\"", FETCH_UTIL::sequence, "", arc_id);
  }
  // One timestamp feeds both the request and the upload key, so the two always carry the same
  // time.
  const int tn = static_cast<int>(time(nullptr));
  const bool returned = arc_id > 0;
  const int id = returned ? arc_id : bridge_id;
  ROSETTA request;
  REPOSITORY::fillLinkRequest(&request, FETCH_UTIL::app_id, returned, id, tn, FETCH_UTIL::sequence,
                              FETCH_UTIL::getOpSys(), FETCH_UTIL::username);
  // Built from the same id, time and sequence as the request; "rc" marks a returned dataset and
  // "br" a bridging file.
  const SECRET_TEXT uploadKey = BULCOM::getUploadPWGene(FETCH_UTIL::app_id, id,
                                                        returned ? "rc" : "br", tn,
                                                        FETCH_UTIL::sequence);
  // For example, app_id 12 with -b 5 gives "kez12bridge5", and -r 7 gives "kezreturn7".
  const std::string base = returned ? "kezreturn" + std::to_string(arc_id)
                                    : "kez" + std::to_string(FETCH_UTIL::app_id) + "bridge" +
                                          std::to_string(bridge_id);
  return run.download(&request, tn, uploadKey, base);
}

}  // namespace

int main_kezlink(int argc, char** argv) {
  return DOWNLOAD_TOOL::guardMemory(program, argc, argv);
}
