// Kez2RunNames: the names of a conversion's outputs and log, derived from
// the input file name before anything is opened.
//
// The output base is the input name without its extension, the log name
// that base with ".log"; an input without an extension gets ".out" and
// ".log" appended. Only the last component of the path is searched for the
// extension's ".", so a dot in a directory name ("/x/y.z/data", "../data")
// never cuts the path. A plain value.
#pragma once

#include <string>

struct Kez2RunNames {
  std::string output_base;  // what the format's suffixes are appended to
  std::string log_name;
  std::string failure;      // not empty: the input name is refused, and why

  // outputBase, when not empty, replaces the derived output base; the log
  // name always follows the input.
  static Kez2RunNames derive(const std::string& inputName, const std::string& outputBase);
};
