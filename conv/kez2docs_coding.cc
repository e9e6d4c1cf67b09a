// KEZ2DOCS: the data-codings of the dictionary, a sentence in a column's
// description and a table of codes and meanings at the end of the page.
#include <string>

#include "kez2docs.h"
#include "kez2websafe.h"
#include "rosetta.h"

static const char* codedAsWord(int codedAs) {
  switch (codedAs) {
    case 11: return "Integer";
    case 31: return "Real";
    case 41: return "String";
    default: return "ERROR";
  }
}

static const char* structureWord(int structure) {
  switch (structure) {
    case 1: return "simple list";
    case 2: return "hierarchical tree";
    default: return "ERROR";
  }
}

void KEZ2DOCS::describeCoding(Kez2OutputBuffer& out, const ROSETTA* coding) {
  const int coded_as = coding->getInt("coded_as");
  const int structure = coding->getInt("structure");
  const int nmembers = coding->getInt("nmembers");
  out.print(" comprises %d %s-valued members in a %s.", nmembers, codedAsWord(coded_as),
            structureWord(structure));
}

bool KEZ2DOCS::outputEncoding(Kez2OutputBuffer& out, int codingId) {
  const ROSETTA* coding = getEncoding(codingId);
  if (coding == nullptr) return false;
  out.print("\n<h3>Data-Coding %d</h3>\n", codingId);
  describeCoding(out, coding);
  out.print(
      "\n<table border cellspacing=\"0\" summary=\"Coding %d\">\n"
      "<tr><th>#</th><th>Code</th><th>Meaning</th>",
      codingId);

  // A missing count has been reported by describeCoding already.
  const int nmembers = coding->getIntDefault("nmembers", ROSETTA::errorInt);
  // The entries are looked for no further than the coding has members: a
  // corrupt count must not mean billions of lookups, each a tree error.
  const int present = coding->count();
  int rows = 0;
  for (int i = 0; i < nmembers && i < present; ++i) {
    const ROSETTA* entry = coding->pointerRosetta("c" + std::to_string(i));
    if (entry == nullptr) continue;  // reported by the lookup
    // ci and pi are part of every entry; read, so that one without them is
    // reported, though the table shows neither.
    (void)entry->getInt("ci");
    (void)entry->getInt("pi");
    const int selectable = entry->getInt("se");
    const std::string code = XCGI_makeWebSafe(entry->getString("va"));
    const std::string meaning = XCGI_makeWebSafe(entry->getString("mn"));
    ++rows;
    out.print("\n<tr><td>%d</td><td>%s%s</td><td>%s</td></tr>", rows, code.c_str(),
              selectable == 0 ? "(not selectable)" : "", meaning.c_str());
  }
  out.put("\n</table>");
  if (rows != nmembers) {
    out.put("\n<br>WARNING : dictionary inconsistency in number of members\n");
  }
  return true;
}
