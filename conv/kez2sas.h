// KEZ2SAS: the output format "sas", a fixed-width data file (base + ".sd2")
// and a SAS program (base + ".sas") that reads it, with value labels from
// the encoding file, display formats and variable labels.
//
// The records are read twice: a measuring pass sizes every column and drops
// those too wide for SAS (a slot of more than 160 characters) or without
// data; after a rewind of the input the data pass writes the lines, and the
// program is written only once the data file is complete. The files are
// written by a SasFormatter that lives for one convertFormat; each step's
// failure becomes the conversion's result text.
#pragma once

#include <string>

#include "kez2fixed.h"

class SasFormatter;

class KEZ2SAS : public KEZ2FIXED {
 public:
  KEZ2SAS();

  std::string convertFormat(std::string base) override;
  // The measuring pass: "" or "FAILURE, unable to re-read input file".
  std::string updateDictionary(SasFormatter& formatter);
  // The data file: "" or the failure text.
  std::string writeDataFile(SasFormatter& formatter);
  // The program: "" or the failure text.
  std::string writeMetaData(SasFormatter& formatter);

  static KEZ2BASE* factory();
  static int registration;
};
