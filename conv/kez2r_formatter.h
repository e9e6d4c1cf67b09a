// RFormatter: the files of the R format, a tab-separated data file (base +
// ".tab") with a header line of column names, and the R script (base +
// ".r") that reads it into the data frame bd.
//
// The data file is written so that the script's read.table gives every
// value back as it was written: text values in double quotes with an
// embedded double quote doubled (read.table's own escape when a separator
// is given) and nothing else escaped, numbers, dates and date-times
// unquoted, " NA" (a blank before NA, which no written value equals) for no
// value, the script's one na.strings: read.table takes a field equal to one
// of them for missing even when it is quoted, so a text "NA" stays a text.
// Column names are unique (a later column whose name an earlier one has
// gets ".2", ".3", with a caveat), so that read.table renames none of them
// behind the script's back. The script passes each column's class
// (colClasses), so that a text such as "007", "T" or "0x1A" stays a text;
// it turns coded categorical columns into ordered factors with the
// meanings of the encoding file (codings of 1 to 23 members whose codes
// are all whole numbers) and date columns into dates.
//
// Texts reach the script only as names made of ASCII letters, digits and
// ".", whole-number codes, and R string literals with backslash escapes;
// the data file's path is a literal of its exact bytes. A column whose
// values are not all of the kind its class expects (a text in a number
// column, say) is read as texts, without conversion, and named in a
// caveat.
//
// The formatter borrows the converter given to setEncoding; the script is
// created only once the data file is complete, which closes it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kez2output.h"

class RFormatter final : public Kez2Output {
 public:
  // The names of the vectors that hold a coding's levels and labels in the
  // script; both empty until createMenu fills them.
  struct Coding {
    std::string levels;
    std::string labels;
  };

  RFormatter(const std::string& base, Kez2OutputSet& outputs);

  // A text value of the data file, with its runs of separators collapsed.
  uint64_t writeText(const std::string& s) override;
  // Stage check, the fields' unique names, then the data file and its
  // header line.
  void start() override;
  using Kez2Output::addRecord;
  // One data line; a failed stream throws "Error writing to " and the data
  // file's name.
  void addRecord(const ROSETTA& record, const Kez2RecordText* placed) override;
  // Stage check, then the script: written, then closed.
  void finish() override;

  // A line writer for a worker: an RFormatter of the same fields, which
  // gathers the columns it saw values of another kind in.
  std::unique_ptr<Kez2RecordPass> forWorker() const override;
  std::unique_ptr<Gathered> gathered() override;
  void merge(Gathered& gathered) override;

  // The field's name in the data frame (its varname, made unique by start).
  void writeColName(const Kez2Field& field);
  // The column's value, or the mark of no value (and false) when there is
  // none.
  bool writeColValue(const ROSETTA& record, const Kez2Field& field,
                     const Kez2RecordText* placed = nullptr);
  // For a coded column the vectors of its coding, when first needed, and
  // for a categorical one its ordered factor; true when that line was
  // written.
  bool writeEncoding(const Kez2Field& field);
  // The levels and labels vectors of a coding, named in `coding`; false,
  // and nothing written, when the coding has no usable members.
  bool createMenu(Coding& coding, int codingId);
  // The as.Date line of a date column; true when written.
  bool writeFormat(const Kez2Field& field);

  // The name a column wants: "f." and the column name with every byte that
  // is not an ASCII letter or digit written as ".": f.31.0.0, f.eid.
  static std::string colName(const Kez2Field& field);
  // The class read.table gives the column: "numeric" for numbers and the
  // codes of categorical columns (unless they are texts), "character" for
  // everything else (dates are converted from their text).
  static const char* colClass(const Kez2Field& field);
  // Every byte of the text in an R string literal: printable ASCII as it
  // is (a backslash and a double quote escaped), any other byte in octal.
  static std::string stringLiteral(const std::string& bytes);

 private:
  // A member's value in the data file, or the mark of no value (and false)
  // for none.
  bool writeMember(const ROSE_BASE* member);
  // A meaning inside a string literal of the script: collapsed, with
  // apostrophes, double quotes and backslashes escaped.
  void writeLiteral(const std::string& text);
  // Whether the member is of the kind the class of the field's column reads.
  static bool suitsClass(const Kez2Field& field, const ROSE_BASE& member);
  // Whether the field's values are read as its class says (none of them
  // is of another kind).
  bool keepsClass(size_t field) const { return !other_kind_seen_[field]; }

  std::string data_file_name_;
  std::map<int, Coding> codings_;     // coding id -> its vectors
  std::set<int> refused_codings_;     // codings with a code that is no whole number
  std::vector<bool> other_kind_seen_;  // by field, set while the data are written
};
