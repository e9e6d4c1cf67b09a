// The command line of kezconv: the settings it fills, the checks of file
// names and numbers, the flags, the usage text, the list of formats and the
// two message sinks that the program installs.
//
// The flags are read before any converter exists, into a KezconvSettings
// that main owns and then hands to the converter. Everything here prints to
// standard output only; nothing opens a file.
#pragma once

#include <string>
#include <vector>

// The program's name in the banner, the name check, the usage and the list.
extern const std::string exe_name;

struct KezconvSettings {
  std::string efile;   // -e: encoding file
  std::string ilist;   // -i: inclusion list file
  std::string xlist;   // -x: exclusion list file
  std::string outf;    // -o: output base name
  int sfield_id = -1;  // -s: single field id
  std::vector<int> groups;  // -g: checked and collected; nothing reads them
};

// 1 to 64 characters, none of blank < > & * % $ ' "; otherwise prints why
// and gives false. Path separators and dots are allowed.
bool validFilename(const char* name);

// An optional "-", then at most 9 decimal digits: their value ("" and "-"
// give 0); anything else gives -1999666333. Callers accept only values > 0.
int extractInt(const char* text);

// Reads the flags argv[first] ... argv[argc - 1] into settings, left to
// right, the last value of a flag winning. At the first flag that fails,
// prints its message and returns false.
bool readFlags(int argc, char* argv[], int first, KezconvSettings* settings);

// More than one of -i, -s and -x was given.
bool selectionsConflict(const KezconvSettings& settings);

// Prints "\n<message>" and flushes: the converter's message sink.
void messageCallback(std::string message);
// The error base's callback: every recorded error shows at once as
// "Validity error: <message>".
void xerrorCallback(std::string creatorName, std::string message);

// The registered formats, numbered in registration order.
void showFormats();
// The usage text, then the list of formats.
void showUsage();
