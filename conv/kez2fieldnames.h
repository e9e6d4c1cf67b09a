// Kez2FieldNames: the names under which one script refers to its columns,
// unique as its package compares names.
//
// A column's name is made from its dataset name with every byte that is not
// a letter or digit replaced (Kez2Field::makeName, RFormatter::colName), so
// that columns such as 7-0.0 and 7_0_0 want the same name; two variables of
// one name make the SAS program read two slots into one variable, the Stata
// dictionary declare the name twice and R rename the second column under
// the script's feet. Each column keeps the name it wants unless an earlier
// column wants the same; a later one gets the shortest suffix (the joiner
// and 2, 3, ...) that gives a name no column wants and none has been given,
// cut so that the whole stays within the package's limit. A name longer
// than the limit is cut to it first.
//
// Stateless: the caller gives the wanted names and receives the given ones
// and what was renamed, for its caveats.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Kez2NameRule {
  size_t longest = 0;        // the most bytes a name may have; 0: no limit
  bool ignore_case = false;  // names that differ only in case are one (SAS)
  char joiner = '_';         // between a name and its suffix
};

// A name given in place of the wanted one because an earlier column holds
// that.
struct Kez2Renamed {
  size_t index;        // the renamed column
  size_t holder;       // the earlier column that holds the wanted name
  std::string wanted;  // as cut to the limit
  std::string given;
};

// One name per wanted name, in the same order, unique under the rule;
// *renamed (may be null) receives each renaming in column order.
std::vector<std::string> kez2UniqueNames(const std::vector<std::string>& wanted,
                                         const Kez2NameRule& rule,
                                         std::vector<Kez2Renamed>* renamed);

// The caveat of a renaming: "column <nam>: renamed <given>, its name
// <wanted> is taken by column <holder's nam>".
std::string kez2RenamedCaveat(const Kez2Renamed& renamed, const std::string& columnName,
                              const std::string& holderName);
