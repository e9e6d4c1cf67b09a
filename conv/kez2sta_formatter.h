// StataFormatter: the files of the Stata format, a fixed-width data file
// (base + ".raw"), the dictionary that describes its columns (base +
// ".dct") and the do-file that reads the data through it (base + ".do").
//
// The dictionary gives each column its storage type, variable name, input
// format and label. The do-file defines value labels from the encoding file
// for coded numeric variables (codings of 1 to 23 members whose codes are
// all whole numbers), reads the data, turns the date and date-time texts
// into Stata dates under new variables (which take over the label), sets
// display formats for decimals and attaches the value labels. Variable
// names, those of the dates' new variables too, are unique within Stata's
// 32 characters: a later column whose name an earlier one has gets "_2",
// "_3", with a caveat.
//
// Stata expands macros ("$name", "${name}", "`name'") inside quoted text
// of a do-file. Texts from the dataset and the encoding file therefore
// reach the files only as variable names made of ASCII letters, digits and
// "_", as whole-number codes, and as labels inside double quotes without
// the characters that could end the quotes or open a macro ('"', "'",
// "`"), and with a blank after each "$" that a name or "{" follows. Paths
// are in compound quotes with "$" and "`" escaped.
//
// The files are written one after the other through the run's staged
// outputs: creating the dictionary closes the data file, the do-file is
// created only once the dictionary is closed without error.
#pragma once

#include <map>
#include <set>
#include <string>

#include "kez2fixedformat.h"

class StataFormatter : public Kez2FixedFormat {
 public:
  StataFormatter(const std::string& base, Kez2OutputSet& outputs);

  // The storage type of a field: "double" for decimals, "str" and the slot
  // for a text, otherwise the smallest of byte, int and long whose range
  // holds the measured minimum and maximum, or double beyond them.
  static std::string storageType(const Kez2Field& field);
  // "m_" and the coding id in at least four digits: m_0100, m_12345.
  static std::string labelName(int codingId);
  // The text in Stata's compound double quotes, `"..."', with every "$"
  // and "`" escaped by a backslash, so that no macro is expanded in it.
  static std::string compoundQuoted(const std::string& text);

  // Stage check, the fields' unique names, then the data file.
  void start() override;
  // Stage check, then the dictionary and the do-file.
  void finish() override;

  void writeDictionary();
  void writeDefinition(const Kez2Field& field);
  void writeCommandFile();
  void writeValueLabel(int codingId);
  void writeTransformation(const Kez2Field& field);
  // A new double variable made by the Stata function from the text
  // variable with the mask, shown with the display format; the text
  // variable is dropped and its label moves to the new one.
  void writeDTReplace(const Kez2Field& field, const std::string& function,
                      const std::string& mask, const std::string& displayFormat);

 private:
  // A label or a code's meaning, inside double quotes.
  void writeLabelText(const std::string& text);

  std::string dictionary_file_name_;
  std::string data_file_name_;
  std::map<int, std::string> value_label_names_;  // coding id -> label name
  std::set<int> refused_codings_;  // codings with a code that is no whole number
  std::map<std::string, std::string> date_names_;  // field key -> its date's new variable
};
