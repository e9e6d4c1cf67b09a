// KEZ2DOCS: the output format "docs", one HTML 4.01 page base + ".html", the
// data dictionary of the dataset.
//
// Instead of the data it lists every selected column with the number of
// records that hold a value for it, its value type and description (one
// cell for each run of adjacent columns of one field), links fields and
// data-codings into the resource's web catalogue, and ends with one table
// per data-coding used, from the encoding file. One pass over the records
// counts the values. Every text from the dataset or the encoding file goes
// through XCGI_makeWebSafe, so the page is valid HTML whatever they hold.
//
// The page is staged through the base's output set: it appears under its
// name only when the run succeeds. Coding subtrees are borrowed from the
// converter's encodings tree.
#pragma once

#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2output_buffer.h"

class KEZ2DOCS : public KEZ2BASE {
 public:
  KEZ2DOCS();
  ~KEZ2DOCS() override = default;

  void checkHeaders() override;
  std::string convertFormat(std::string base) override;

  // The word for a value type code ("UNKNOWN!" for a code of no type).
  static const char* describeType(int type);
  // Writes the one-sentence summary of a coding subtree: how many members,
  // of which kind, in which structure. A coding that lacks one of the three
  // members read is a tree error.
  static void describeCoding(Kez2OutputBuffer& out, const ROSETTA* coding);
  // Writes the heading and member table of the coding; false, and nothing
  // written, when the coding is not available.
  bool outputEncoding(Kez2OutputBuffer& out, int codingId);

  static KEZ2BASE* factory();
  static int registration;

 private:
  // The columns' rows of the column table; adds the codings the runs use to
  // codings_used, in order of first use.
  void writeColumnRows(Kez2OutputBuffer& out, const std::vector<int>& counts,
                       std::vector<int>* codings_used, int* runs);
  // The content of a column's UDI cell: its name, linked to the catalogue
  // when the column has a field id other than its name.
  std::string udiCell(const KEZ2BASE_COLUMN& column) const;
  // How many records hold a value for each selected column.
  std::vector<int> countValues();

  std::string catalogue_base_;  // scheme, host and path, no final "/"
};
