/*
 * KEZ2R converts a dataset to the R format in one pass. refusedBase checks both outputs against
 * the input before anything is written. convertFormat then gives the selected columns to an
 * RFormatter and runs writeDataFile, which streams the records through it. writeImportScript runs
 * only when that step returned no failure text, and each step's failure reaches the caller as its
 * text.
 */
#include "kez2r.h"

#include <algorithm>
#include <cstdio>

#include "kez2field.h"
#include "kez2r_formatter.h"
#include "kez2recordloop.h"
#include "kez2staged.h"
#include "same_file.h"

int KEZ2R::registration = 0;

// Members are placed by column (Kez2RecordLoop): records need no sorting.
KEZ2R::KEZ2R() { records_by_name = false; }

KEZ2BASE* KEZ2R::factory() { return new KEZ2R(); }

void KEZ2R::checkHeaders() {}

std::string KEZ2R::refusedBase(const std::string& base) const {
  if (input_file == nullptr) return "";
  for (const char* suffix : {".tab", ".r"}) {
    const std::string name = base + suffix;
    // Both suffixes are checked, so an input named base.r is refused as well as base.tab.
    if (isSameFile(fileno(input_file), name)) {
      return "FAILURE, unable to create " + name + Kez2OutputSet::kReplacesInput;
    }
  }
  return "";
}

std::string KEZ2R::convertFormat(std::string base) {
  std::string refused = refusedBase(base);
  if (!refused.empty()) return refused;

  RFormatter formatter(base, outputs);
  formatter.setEncoding(this);
  // A negative getNCols() is clamped to 0, and the count is capped at the columns present;
  // getNCols()=10 with 7 columns selects 7.
  const size_t selected = std::min(columns.size(), static_cast<size_t>(std::max(getNCols(), 0)));
  for (size_t i = 0; i < selected; ++i) formatter.addField(Kez2Field(columns[i], static_cast<int>(i)));

  std::string result = writeDataFile(formatter);
  // The script reads the data file and uses the column kinds gathered while it was written, so it
  // waits for a complete data step.
  if (result.empty()) result = writeImportScript(formatter);
  return result;
}

std::string KEZ2R::writeDataFile(RFormatter& formatter) {
  return Kez2Output::runStep([this, &formatter]() {
    counterStart();
    formatter.start();
    Kez2RecordLoop(*this).run(formatter);
    counterFinalise();
  });
}

std::string KEZ2R::writeImportScript(RFormatter& formatter) {
  return Kez2Output::runStep([&formatter]() { formatter.finish(); });
}
