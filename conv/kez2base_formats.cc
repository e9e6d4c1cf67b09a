// The output formats that exist, in the order the format list shows them:
// csv, docs, sas, stata, r, lims, bulk, txt. The registry is filled from this
// one table on first use, so the order is this table's and every format is
// linked into the program. Adding a format is one line here (and its header):
//   {"csv", "Basic comma-separated-variable output, double-quoted",
//    &KEZ2CSV::factory, &KEZ2CSV::registration},
#include "kez2base.h"
#include "kez2bulk.h"
#include "kez2csv.h"
#include "kez2docs.h"
#include "kez2lims.h"
#include "kez2r.h"
#include "kez2sas.h"
#include "kez2sta.h"
#include "kez2txt.h"

const std::vector<KEZ2BASE::FormatEntry>& KEZ2BASE::builtinFormats() {
  static const std::vector<FormatEntry> table = {
      {"csv", "Basic comma-separated-variable output, double-quoted", &KEZ2CSV::factory,
       &KEZ2CSV::registration},
      {"docs", "HTML describing dataset contents and properties", &KEZ2DOCS::factory,
       &KEZ2DOCS::registration},
      {"sas", "Suitable for SAS statistical analysis package", &KEZ2SAS::factory,
       &KEZ2SAS::registration},
      {"stata", "Suitable for Stata statistical analysis package", &KEZ2STATA::factory,
       &KEZ2STATA::registration},
      {"r", "Tab-separated output, suitable for importing into R", &KEZ2R::factory,
       &KEZ2R::registration},
      {"lims", "Special-purpose format for KEZ-LIMS use", &KEZ2LIMS::factory,
       &KEZ2LIMS::registration},
      {"bulk", "Bulk datafile identifiers", &KEZ2BULK::factory, &KEZ2BULK::registration},
      {"txt", "Basic tab-separated-variable output", &KEZ2TXT::factory, &KEZ2TXT::registration},
  };
  return table;
}
