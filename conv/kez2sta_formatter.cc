#include "kez2sta_formatter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kez2base.h"
#include "rosetta.h"

// The do-file's header comment names the build of this module.
static const char kBuildStamp[] = __DATE__ " " __TIME__;

// Codings with more members than this get no value label.
static constexpr int kMostLabelledMembers = 23;
// Stata names hold at most 32 characters; case tells them apart.
static const Kez2NameRule kStataNames{32, false, '_'};

// Stata's integer storage types and the values each holds (the values
// above these are its missing-value codes).
struct StataStorage {
  const char* name;
  int64_t lowest;
  int64_t highest;
};
static constexpr StataStorage kIntegerStorage[] = {
    {"byte", -127, 100},
    {"int", -32767, 32740},
    {"long", -2147483647, 2147483620},
};

StataFormatter::StataFormatter(const std::string& base, Kez2OutputSet& outputs)
    : Kez2FixedFormat(base, outputs) {}

std::string StataFormatter::storageType(const Kez2Field& field) {
  if (field.type == 31 || field.bty == 31) return "double";
  if (!field.isNumeric()) return "str" + std::to_string(field.width + 1);
  for (const StataStorage& storage : kIntegerStorage) {
    if (field.min >= storage.lowest && field.max <= storage.highest) return storage.name;
  }
  return "double";
}

std::string StataFormatter::labelName(int codingId) {
  char name[32];
  std::snprintf(name, sizeof name, "m_%04d", codingId);
  return name;
}

std::string StataFormatter::compoundQuoted(const std::string& text) {
  std::string quoted = "`\"";
  quoted.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"'";
}

// The columns that writeTransformation turns into a new variable.
static bool becomesStataDate(const Kez2Field& field) {
  return field.type != 31 && field.bty != 31 && (field.type == 51 || field.type == 61);
}

void StataFormatter::start() {
  Kez2Output::start();
  nameVariables(kStataNames);
  // A date's new variable is "t" and its text variable's name ("ts_53_0_0"
  // for s_53_0_0), so no other variable has it; among themselves they are
  // unique but for the cut to the limit.
  std::vector<size_t> dates;
  std::vector<std::string> wanted;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!becomesStataDate(fields[i])) continue;
    dates.push_back(i);
    wanted.push_back("t" + fields[i].varname);
  }
  const std::vector<std::string> given = uniqueNames(dates, wanted, kStataNames);
  for (size_t k = 0; k < dates.size(); ++k) date_names_[fields[dates[k]].key] = given[k];
  data_file_name_ = createFile(".raw");
}

void StataFormatter::finish() {
  Kez2Output::finish();
  writeDictionary();
  writeCommandFile();
}

void StataFormatter::writeLabelText(const std::string& text) {
  // Quotes would end or unbalance the quoted text, and "`" opens a local
  // macro (or a compound quote): they are left out. "$" before a name or
  // "{" would expand a global macro; a blank after it keeps it as text.
  Kez2Output::writeLabelText(text, "\"'`", '$', "{");
}

void StataFormatter::writeDictionary() {
  dictionary_file_name_ = createFile(".dct");
  put("dictionary {\n");
  for (const Kez2Field& field : fields) writeDefinition(field);
  put("}\n");
  closeFile();
}

void StataFormatter::writeDefinition(const Kez2Field& field) {
  const uint64_t slot = field.width + 1;
  put(storageType(field) + "\t" + field.varname + "\t%" + std::to_string(slot) +
      (field.isNumeric() ? "f" : "s"));
  if (field.hasDescription()) {
    put("\t\"");
    writeLabelText(field.description);
    put('"');
  }
  put('\n');
}

void StataFormatter::writeCommandFile() {
  createFile(".do");
  writeProgramHeader("Stata", "kez2sta", kBuildStamp);
  put("clear all\n");
  for (const Kez2Field& field : fields) {
    if (field.eid != 0 && field.isNumeric()) writeValueLabel(field.eid);
  }
  const std::string directory = getCurrentPath();
  if (directory.size() > 2) put("\ncd " + compoundQuoted(directory) + "\n");
  put("infile using " + compoundQuoted(dictionary_file_name_) + ", using(" +
      compoundQuoted(data_file_name_) + ")\n");
  for (const Kez2Field& field : fields) {
    writeTransformation(field);
    // Only a number takes a value label (a text variable, a date's dropped
    // one, would stop the do-file).
    auto labelled = value_label_names_.find(field.eid);
    if (field.isNumeric() && labelled != value_label_names_.end()) {
      put("label values " + field.varname + " " + labelled->second + "\n");
    }
  }
  closeFile();
}

void StataFormatter::writeValueLabel(int codingId) {
  if (value_label_names_.count(codingId) != 0 || refused_codings_.count(codingId) != 0) return;
  ROSETTA* coding = getEncoding(codingId);
  if (coding == nullptr) return;
  int members = coding->getInt("nmembers");
  if (members < 1 || members > kMostLabelledMembers) return;

  // Stata labels whole numbers only: a coding with any other code keeps
  // its columns plain numbers.
  std::vector<std::pair<int, std::string>> pairs;
  for (int j = 0; j < members; ++j) {
    const ROSETTA* member = coding->pointerRosetta("c" + std::to_string(j));
    if (member == nullptr) continue;
    std::string code = member->getString("va");
    std::string meaning = member->getString("mn");
    int value = 0;
    if (code.empty()) continue;  // reported by the tree already
    if (!isWholeNumber(code, &value)) {
      refused_codings_.insert(codingId);
      if (source != nullptr) {
        source->setCaveat("coding " + std::to_string(codingId) + ": code \"" + code +
                          "\" is not a whole number, no value labels for its columns");
      }
      return;
    }
    // Stata refuses a value labelled twice in one definition: a repeated
    // code keeps its place and takes the later meaning.
    auto same = std::find_if(pairs.begin(), pairs.end(),
                             [value](const std::pair<int, std::string>& pair) {
                               return pair.first == value;
                             });
    if (same != pairs.end()) {
      same->second = meaning;
    } else {
      pairs.emplace_back(value, meaning);
    }
  }

  const std::string name = labelName(codingId);
  put("label define " + name);
  for (const auto& pair : pairs) {
    put(" " + std::to_string(pair.first) + " \"");
    writeLabelText(pair.second);
    put('"');
  }
  put('\n');
  if (!pairs.empty()) value_label_names_[codingId] = name;
}

void StataFormatter::writeTransformation(const Kez2Field& field) {
  if (field.type == 31 || field.bty == 31) {
    if (field.decimals > 0) {
      put("format %" + std::to_string(field.width + 1) + "." + std::to_string(field.decimals) +
          "f " + field.varname + "\n");
    }
  } else if (field.type == 51) {
    writeDTReplace(field, "date", "DMY", "%td");
  } else if (field.type == 61) {
    writeDTReplace(field, "Clock", "DMY hms", "%tC");
  }
}

void StataFormatter::writeDTReplace(const Kez2Field& field, const std::string& function,
                                    const std::string& mask, const std::string& displayFormat) {
  auto named = date_names_.find(field.key);
  const std::string name = named != date_names_.end() ? named->second : "t" + field.varname;
  put("gen double " + name + " = " + function + "(" + field.varname + ",\"" + mask + "\")\n");
  put("format " + name + " " + displayFormat + "\n");
  put("drop " + field.varname + "\n");
  if (field.hasDescription()) {
    put("label variable " + name + " \"");
    writeLabelText(field.description);
    put("\"\n");
  }
}
