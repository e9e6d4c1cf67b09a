// FETCH_UTIL: the settings of the process, the checks of what the command
// line may set, the user name, the program report and the key file.
#include "fetutil.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authkey.h"
#include "ftarget.h"
#include "xmd5.h"
#include "xtime.h"

int FETCH_UTIL::app_id = 0;
SECRET_TEXT FETCH_UTIL::enc_key;
std::string FETCH_UTIL::auth_file = ".kezkey";
std::string FETCH_UTIL::username = "unknown";
std::string FETCH_UTIL::remote_script;
std::string FETCH_UTIL::remote_server;
FETCH_TARGET* FETCH_UTIL::target = nullptr;
int FETCH_UTIL::sequence = 0;
bool FETCH_UTIL::verbose = false;
bool FETCH_UTIL::debug = false;
bool FETCH_UTIL::timing = false;

namespace {

// Plain character ranges are used instead of isalnum, so the locale cannot widen the accepted set
// and negative char values are handled too.
bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when every character is a letter, a digit or one of extra.
bool madeOf(const std::string& text, const char* extra) {
  // Empty text passes, so an empty host or script name is accepted.
  for (char c : text) {
    if (!isAsciiAlnum(c) && strchr(extra, c) == nullptr) return false;
  }
  return true;
}

}  // namespace

// Only an optional "-" and up to 9 digits are taken, so the value stays within ±999999999 and
// cannot overflow int. For example, "-123" gives 123 negated, -123, while "1234567890" has 10
// digits and is refused. An empty digit string skips the loop and gives 0. text must not be null.
int FETCH_UTIL::extractInt(const char* text) {
  constexpr int kRefused = -1999999999;
  const bool negative = text[0] == '-';
  const char* digits = negative ? text + 1 : text;
  const size_t count = strlen(digits);
  if (count > 9) return kRefused;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return kRefused;
    value = value * 10 + (digits[i] - '0');
  }
  return negative ? -value : value;
}

std::string FETCH_UTIL::getOpSys() { return "unx"; }

std::string FETCH_UTIL::getUsername() {
  FILE* pipe = popen("whoami", "r");
  if (pipe == nullptr) return "unknown";
  char line[80];
  std::string name = "error";
  // fgets keeps at most 79 characters. Only the text before the first CR or LF is kept. When
  // whoami prints nothing, "error" is returned.
  if (fgets(line, sizeof line, pipe) != nullptr) {
    name = line;
    const size_t end = name.find_first_of("\r\n");
    if (end != std::string::npos) name.erase(end);
  }
  pclose(pipe);
  return name;
}

bool FETCH_UTIL::specifyCGI(const std::string& path) {
  // The name is printed before it is checked, so a refused name still shows up in the output.
  printf("\nSpecifying alternate CGI script \"%s\"", path.c_str());
  if (!madeOf(path, "_./")) {
    printf("\nUNACCEPTABLE SCRIPT NAME");
    return false;
  }
  remote_script = path;
  return true;
}

bool FETCH_UTIL::checkServerName(const std::string& host) {
  if (madeOf(host, ".")) return true;
  printf("\nUNACCEPTABLE SERVER NAME");
  return false;
}

bool FETCH_UTIL::specifyServer(const std::string& host) {
  printf("\nSpecifying alternate server \"%s\"", host.c_str());
  if (!checkServerName(host)) return false;
  remote_server = host;
  return true;
}

bool FETCH_UTIL::addRepository(const std::string& host) {
  if (verbose) printf("\nRegistering repository \"%s\"", host.c_str());
  // A null target refuses the server without calling addTarget, and the failure line is printed.
  const bool added = target != nullptr && target->addTarget(host);
  if (!added) printf("\nFAILED to register repository \"%s\"", host.c_str());
  return added;
}

void FETCH_UTIL::showProgramInfo(const std::string& program, const char* command) {
  printf("\nThis is %s", program.c_str());
  printf("\nCompiled %s at %s", getOpSys().c_str(), __DATE__ " " __TIME__);
  printf("\nCommand  \"%s\"", command);
  struct stat info;
  if (stat(command, &info) != 0) {
    printf("\nStatsize FAILED");
  } else {
    printf("\nStatsize %d", static_cast<int>(info.st_size));
  }
  // An empty digest is shown as UNVERIFIED.
  const std::string md5 = XMD5::calcFileHex(command, nullptr);
  printf("\nExe MD5  %s", md5.empty() ? "UNVERIFIED" : md5.c_str());
  printf("\nServer   \"%s\"\nService  \"%s\"\nUsername \"%s\"\nTimenow  %s\n",
         remote_server.c_str(), remote_script.c_str(), getUsername().c_str(), XTIME().iso().c_str());
  exit(0);
}

bool FETCH_UTIL::loadAuthentication() {
  // The debug switch is set before the key is built, so the key file's reading follows it.
  AUTH_KEY::setDebug(debug);
  const AUTH_KEY key(auth_file);
  if (!key.isValid()) {
    printf("\n%s\n", key.getLastError().c_str());
    return false;
  }
  // These are assigned only for a valid key; on refusal, app_id and enc_key keep their previous
  // values.
  app_id = key.getAppId();
  enc_key = key.getKey24();
  // Only the user name and application id are printed, never enc_key.
  if (verbose || debug) printf("\nUsrNm: %s\nAppID: %d", username.c_str(), app_id);
  return true;
}
