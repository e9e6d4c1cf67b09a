/*
 * Runs a SAS conversion on one SasFormatter in a fixed order: the measuring pass, then the
 * encoding handed to the formatter, then the data file, then the program. The first step that
 * returns a non-empty text ends the run with that text.
 */
#include "kez2sas.h"

#include "kez2sas_formatter.h"

int KEZ2SAS::registration = 0;

// SAS reads a slot of up to 160 characters: a width of 159 and its blank.
KEZ2SAS::KEZ2SAS() : KEZ2FIXED(160, ": column too wide for SAS") {}

KEZ2BASE* KEZ2SAS::factory() { return new KEZ2SAS(); }

std::string KEZ2SAS::convertFormat(std::string base) {
  SasFormatter formatter(base, outputs);
  std::string result = updateDictionary(formatter);
  if (!result.empty()) return result;
  formatter.setEncoding(this);
  result = writeDataFile(formatter);
  // A program is written only for a data file whose step returned no failure.
  if (result.empty()) result = writeMetaData(formatter);
  return result;
}

std::string KEZ2SAS::updateDictionary(SasFormatter& formatter) { return measure(formatter); }

std::string KEZ2SAS::writeDataFile(SasFormatter& formatter) {
  return Kez2Output::runStep([this, &formatter]() {
    formatter.start();
    writeRecords(formatter);
  });
}

std::string KEZ2SAS::writeMetaData(SasFormatter& formatter) {
  return Kez2Output::runStep([&formatter]() { formatter.finish(); });
}
