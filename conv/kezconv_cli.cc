/*
 * Command-line helpers for kezconv: checking file-name arguments, reading decimal integers,
 * turning flags into KezconvSettings, finding conflicting field selections, and printing messages,
 * usage and the list of formats. Each check prints its reason to stdout on a new line and returns
 * false, leaving the caller to stop.
 */
#include "kezconv_cli.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kez2base.h"

const std::string exe_name = "kezconv";

// A printf format; its one %s takes exe_name.
static const char kUsage[] =
    "\n\nusage: %s input_file format [-oF] [-eE] [-gGN] [-iI] [-sS] [-xX]\n"
    "F = output filename, default is based on input file\n"
    "E = encoding file, default is encoding.kez\n"
    "G = group number(s), default is to convert all groups\n"
    "I = include-list filename, default is to convert all fields\n"
    "S = single field-id to convert\n"
    "X = exclude-list filename, default is to convert all fields\n"
    "(flags -i, -s and -x cannot be used together)\n\n";

// Accepts 1 to 64 bytes, none of them a blank or one of < > & * % $ ' ". The first bad byte is
// named in the message.
bool validFilename(const char* name) {
  size_t length = std::strlen(name);
  if (length < 1 || length > 64) {
    std::printf("\nFile names must be 1-64 characters long");
    return false;
  }
  for (const char* c = name; *c != '\0'; ++c) {
    if (std::strchr(" <>&*%$'\"", *c) != nullptr) {
      std::printf("\nCharacter \"%c\" is not allowed in filenames", *c);
      return false;
    }
  }
  return true;
}

// Returns the signed decimal value, or a large negative sentinel for text that is not at most nine
// digits after an optional '-'. An empty text or a bare "-" gives 0. Callers reject anything <= 0,
// the sentinel included.
int extractInt(const char* text) {
  const int kInvalid = -1999666333;
  bool negative = *text == '-';
  const char* digits = negative ? text + 1 : text;
  // Nine digits always fit an int, so the value cannot overflow.
  if (std::strlen(digits) > 9) return kInvalid;
  int value = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kInvalid;
    value = value * 10 + (*c - '0');
  }
  return negative ? -value : value;
}

// Reads argv from index first, each argument being '-', a letter in either case and a value joined
// to it, as in "-g12". A repeated -o, -e, -i, -s or -x overwrites the earlier one, while each -g
// adds a group. The first bad flag prints its reason and stops the reading.
bool readFlags(int argc, char* argv[], int first, KezconvSettings* settings) {
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      std::printf("\nFlags must begin with '-'");
      return false;
    }
    char letter = arg[1];
    // A bare "-" has no letter to name.
    const char* value = letter == '\0' ? arg + 1 : arg + 2;
    switch (std::tolower(static_cast<unsigned char>(letter))) {
      case 'o':
        // An empty value, as in "-o", fails the 1-character minimum.
        if (!validFilename(value)) {
          std::printf("\nInvalid output file \"%s\"", value);
          return false;
        }
        settings->outf = value;
        break;
      case 'e':
        if (!validFilename(value)) {
          std::printf("\nInvalid encoding file \"%s\"", value);
          return false;
        }
        settings->efile = value;
        break;
      case 'g': {
        int group = extractInt(value);
        if (group <= 0) {
          std::printf("\nInvalid group \"%s\"", value);
          return false;
        }
        settings->groups.push_back(group);
        break;
      }
      case 'i':
        if (!validFilename(value)) {
          std::printf("\nInvalid field-inclusion \"%s\"", value);
          return false;
        }
        settings->ilist = value;
        break;
      case 's': {
        int field = extractInt(value);
        if (field <= 0) {
          std::printf("\nInvalid single field-id \"%s\"", value);
          return false;
        }
        settings->sfield_id = field;
        break;
      }
      case 'x':
        if (!validFilename(value)) {
          std::printf("\nInvalid field-exclusion \"%s\"", value);
          return false;
        }
        settings->xlist = value;
        break;
      default:
        if (letter == '\0') {
          std::printf("\nUnrecognised flag -");
        } else {
          std::printf("\nUnrecognised flag -%c", letter);
        }
        return false;
    }
  }
  return true;
}

// At most one of -x, -i and -s may be given; for example "-ia.txt -s5" counts 2 and conflicts.
bool selectionsConflict(const KezconvSettings& settings) {
  int given = (settings.xlist.empty() ? 0 : 1) + (settings.ilist.empty() ? 0 : 1) +
              (settings.sfield_id > 0 ? 1 : 0);
  return given > 1;
}

void messageCallback(std::string message) {
  std::printf("\n%s", message.c_str());
  // The flush shows each message at once, even when stdout is buffered.
  std::fflush(stdout);
}

void xerrorCallback(std::string, std::string message) {
  messageCallback("Validity error: " + message);
}

void showFormats() {
  std::vector<std::string> names = KEZ2BASE::listFormats();
  std::printf("\n\n%s converter supports %d output formats:", exe_name.c_str(),
              static_cast<int>(names.size()));
  int position = 0;
  for (const std::string& name : names) {
    // %-8.8s pads or cuts the name to exactly eight characters, so the descriptions line up.
    std::printf("\n[%d] %-8.8s %s", ++position, name.c_str(),
                KEZ2BASE::getDescription(name).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
}

void showUsage() {
  std::fflush(stdout);
  std::printf(kUsage, exe_name.c_str());
  std::fflush(stdout);
  showFormats();
}
