/*
 * Runs a Stata conversion on one StataFormatter: the measuring pass, the encoding handed over, the
 * formatter's start as a step of its own, the records, then finish. Each step runs only when every
 * earlier one returned an empty text, and the first non-empty text is the result.
 */
#include "kez2sta.h"

#include "kez2sta_formatter.h"

int KEZ2STATA::registration = 0;

// Stata's infile reads a slot of up to 240 characters here: a width of 239
// and its blank.
KEZ2STATA::KEZ2STATA() : KEZ2FIXED(240, ": column too wide for STATA") {}

KEZ2BASE* KEZ2STATA::factory() { return new KEZ2STATA(); }

std::string KEZ2STATA::convertFormat(std::string base) {
  StataFormatter formatter(base, outputs);
  std::string result = updateDictionary(formatter);
  if (!result.empty()) return result;
  formatter.setEncoding(this);
  result = makeDataFile(formatter);
  if (result.empty()) result = writeDataFile(formatter);
  if (result.empty()) result = writeMetaData(formatter);
  return result;
}

std::string KEZ2STATA::updateDictionary(StataFormatter& formatter) { return measure(formatter); }

// Unlike the SAS conversion, starting the formatter is a separate step that runs before any record
// is written.
std::string KEZ2STATA::makeDataFile(StataFormatter& formatter) {
  return Kez2Output::runStep([&formatter]() { formatter.start(); });
}

std::string KEZ2STATA::writeDataFile(StataFormatter& formatter) {
  return Kez2Output::runStep([this, &formatter]() { writeRecords(formatter); });
}

std::string KEZ2STATA::writeMetaData(StataFormatter& formatter) {
  return Kez2Output::runStep([&formatter]() { formatter.finish(); });
}
