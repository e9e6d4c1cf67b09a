// KEZ2R: the output format "r", a tab-separated data file (base + ".tab")
// and an R script (base + ".r") that reads it into a data frame, with the
// meanings of coded categorical columns as ordered factors and dates as
// dates.
//
// One pass: every selected column is written, none is checked or
// measured, and the script is written only once the data file is
// complete. The files are written by an RFormatter that lives for one
// convertFormat; each step's failure becomes the conversion's result text.
// An output that would replace the input (the input named data.tab, the
// usual name of a dataset, without -o) is refused before anything is
// written.
#pragma once

#include <string>

#include "kez2base.h"

class RFormatter;

class KEZ2R : public KEZ2BASE {
 public:
  KEZ2R();

  // Every selected column is accepted.
  void checkHeaders() override;
  std::string convertFormat(std::string base) override;
  // The data file: "" or the failure text.
  std::string writeDataFile(RFormatter& formatter);
  // The script: "" or the failure text.
  std::string writeImportScript(RFormatter& formatter);

  static KEZ2BASE* factory();
  static int registration;

 private:
  // The refusal when one of the outputs on this base is the input file,
  // else "".
  std::string refusedBase(const std::string& base) const;
};
