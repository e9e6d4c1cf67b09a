/*
 * Gives each wanted column name a distinct one. Names are cut to rule.longest, where 0 means no
 * limit, and compared case-folded when ignore_case is set. In a first pass the first column
 * wanting a key keeps it. Later duplicates then try joiner plus 2, 3 and onward until a key is
 * free, and each rename records the holder's index.
 */
#include "kez2fieldnames.h"

#include <unordered_map>
#include <unordered_set>

static std::string cutTo(const std::string& name, size_t longest) {
  return longest > 0 && name.size() > longest ? name.substr(0, longest) : name;
}

// The name as the rule compares it.
static std::string keyOf(const std::string& name, const Kez2NameRule& rule) {
  if (!rule.ignore_case) return name;
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::vector<std::string> kez2UniqueNames(const std::vector<std::string>& wanted,
                                         const Kez2NameRule& rule,
                                         std::vector<Kez2Renamed>* renamed) {
  std::vector<std::string> given(wanted.size());
  std::unordered_map<std::string, size_t> holders;  // key -> first column wanting it
  std::unordered_set<std::string> taken;            // keys wanted or given
  std::vector<size_t> later;                        // columns whose name an earlier one holds
  for (size_t i = 0; i < wanted.size(); ++i) {
    given[i] = cutTo(wanted[i], rule.longest);
    const std::string key = keyOf(given[i], rule);
    // taken holds every first-pass key, so a generated name never equals a name wanted by any
    // column, even a later one.
    if (holders.emplace(key, i).second) {
      taken.insert(key);
    } else {
      later.push_back(i);
    }
  }
  for (size_t i : later) {
    const std::string name = given[i];
    for (size_t n = 2;; ++n) {
      const std::string suffix = rule.joiner + std::to_string(n);
      // With longest 8 and joiner "_", "abcdefgh" with the suffix "_2" leaves room for 6, giving
      // "abcdef_2".
      const size_t room = rule.longest > suffix.size() ? rule.longest - suffix.size() : 0;
      const std::string candidate =
          (rule.longest > 0 ? cutTo(name, room) : name) + suffix;
      if (taken.insert(keyOf(candidate, rule)).second) {
        given[i] = candidate;
        break;
      }
    }
    if (renamed != nullptr) {
      renamed->push_back({i, holders[keyOf(name, rule)], name, given[i]});
    }
  }
  return given;
}

std::string kez2RenamedCaveat(const Kez2Renamed& renamed, const std::string& columnName,
                              const std::string& holderName) {
  return "column " + columnName + ": renamed " + renamed.given + ", its name " + renamed.wanted +
         " is taken by column " + holderName;
}
