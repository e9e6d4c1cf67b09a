// SasFormatter: the files of the SAS format, a fixed-width data file
// (base + ".sd2") and the SAS program that reads it (base + ".sas").
//
// The program names the data file by a file reference, reads it in a data
// step with one informat per variable, defines value labels from the
// encoding file for coded numeric variables (codings of 1 to 23 members,
// one entry per value), and in a second data step gives dates, date-times
// and decimals their display formats, the coded numeric variables their
// value labels and every variable its label. Variable names are unique as
// SAS compares them (case aside, 32 characters at most): a later column
// whose name an earlier one has gets "_2", "_3", with a caveat. A run tag made from the
// clock names the file reference and both data sets, so that programs of
// different runs can be used in one SAS session.
//
// Texts from the dataset and the encoding file reach the program only as
// variable names made of ASCII letters, digits and "_", as labels inside
// double quotes with the characters that could end the quote or call a
// macro left out or defused, and as codes that are plain numbers; the data
// file's path is a quoted literal; file names in the header comment cannot
// close it.
//
// Statements are laid out in lines of at most 80 characters up to their
// last variable name: a name that does not fit starts a line with a tab.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "kez2fixedformat.h"

class SasFormatter : public Kez2FixedFormat {
 public:
  SasFormatter(const std::string& base, Kez2OutputSet& outputs);

  // Six base-25 digits of the time, least significant first, 0 as "z" and
  // 1 to 24 as "b" to "y": 0 gives zzzzzz, 25 gives zbzzzz.
  static std::string makeInstanceName();
  static std::string makeInstanceName(std::time_t seconds);
  // "m" and the coding id in base 26 ("a" to "z"), least significant digit
  // first, at least three letters: 1 gives mbaa, 100 mwda.
  static std::string formatName(int codingId);
  // The informat of a field: "8.", "date10.", "datetime19.", "$21.".
  static std::string inputFormat(const Kez2Field& field);
  // The display format placed after a variable's name (" date9.",
  // " datetime18.", " 13.3"), or "" when the field needs none.
  static std::string displayFormat(const Kez2Field& field);

  // Stage check, the fields' unique names, then the data file.
  void start() override;
  // Stage check, then the program file: written, then closed.
  void finish() override;

  // A new statement line: a newline, two blanks and the keyword.
  void writeStatement(const std::string& keyword);
  // The word after a blank, or on a new line after a tab when it would end
  // beyond the line's 80 characters.
  void writeMore(const std::string& word);

  void writeInputStatements();
  void writeInputFormat(const Kez2Field& field);
  // The proc format block: a value statement per usable coding.
  void writeMenuOptions();
  void writeValueLabel(int codingId);
  void writeFormatStatements();
  void writeDisplayFormat(const Kez2Field& field);
  void writeLabelStatements();

  const std::string& getRunTag() const { return run_tag_; }

 private:
  // A label or a code's meaning, inside double quotes.
  void writeLabelText(const std::string& text);

  std::string run_tag_;
  std::string data_file_name_;
  int64_t line_limit_ = -1;
  std::map<int, std::string> value_label_names_;  // coding id -> format name
};
