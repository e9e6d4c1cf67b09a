// KEZ2STATA: the output format "stata", a fixed-width data file (base +
// ".raw"), a Stata dictionary (base + ".dct") that describes its columns
// and a do-file (base + ".do") that reads it, with value labels from the
// encoding file, Stata dates and display formats.
//
// The records are read twice, as for SAS: a measuring pass sizes every
// column and drops those too wide for Stata (a slot of more than 240
// characters) or without data; after a rewind of the input the data pass
// writes the lines, and the dictionary and the do-file are written only
// once the data file is complete. The files are written by a
// StataFormatter that lives for one convertFormat; each step's failure
// becomes the conversion's result text, and a failed step ends it.
#pragma once

#include <string>

#include "kez2fixed.h"

class StataFormatter;

class KEZ2STATA : public KEZ2FIXED {
 public:
  KEZ2STATA();

  std::string convertFormat(std::string base) override;
  // The measuring pass: "" or "FAILURE, unable to re-read input file".
  std::string updateDictionary(StataFormatter& formatter);
  // Starts the formatter, which creates the data file: "" or the failure.
  std::string makeDataFile(StataFormatter& formatter);
  // Writes every record: "" or the failure text.
  std::string writeDataFile(StataFormatter& formatter);
  // The dictionary and the do-file: "" or the failure text.
  std::string writeMetaData(StataFormatter& formatter);

  static KEZ2BASE* factory();
  static int registration;
};
