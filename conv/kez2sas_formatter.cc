#include "kez2sas_formatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "kez2base.h"
#include "rosetta.h"

// The program's header comment names the build of this module.
static const char kBuildStamp[] = __DATE__ " " __TIME__;

// A statement's words end within this many characters of its line.
static constexpr int64_t kLineWidth = 80;
// Codings with more members than this get no value label.
static constexpr int kMostLabelledMembers = 23;
// SAS names hold at most 32 characters, and names that differ only in case
// are one variable.
static const Kez2NameRule kSasNames{32, true, '_'};

SasFormatter::SasFormatter(const std::string& base, Kez2OutputSet& outputs)
    : Kez2FixedFormat(base, outputs), run_tag_(makeInstanceName()) {}

std::string SasFormatter::makeInstanceName() { return makeInstanceName(std::time(nullptr)); }

std::string SasFormatter::makeInstanceName(std::time_t seconds) {
  uint64_t rest = static_cast<uint64_t>(seconds);
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    unsigned digit = static_cast<unsigned>(rest % 25);
    tag += digit == 0 ? 'z' : static_cast<char>('a' + digit);
    rest /= 25;
  }
  return tag;
}

std::string SasFormatter::formatName(int codingId) {
  uint64_t rest = static_cast<uint64_t>(static_cast<uint32_t>(codingId));
  std::string name = "m";
  do {
    name += static_cast<char>('a' + rest % 26);
    rest /= 26;
  } while (rest > 0);
  while (name.size() < 4) name += 'a';
  return name;
}

std::string SasFormatter::inputFormat(const Kez2Field& field) {
  std::string slot = std::to_string(field.width + 1);
  if (field.isNumeric()) return slot + ".";
  if (field.type == 51) return "date" + slot + ".";
  if (field.type == 61) return "datetime" + slot + ".";
  return "$" + slot + ".";
}

std::string SasFormatter::displayFormat(const Kez2Field& field) {
  if (field.type == 51) return " date9.";
  if (field.type == 61) return " datetime18.";
  if (field.type == 31 && field.decimals > 0) {
    return " " + std::to_string(field.width + 1) + "." + std::to_string(field.decimals);
  }
  return "";
}

void SasFormatter::start() {
  Kez2Output::start();
  nameVariables(kSasNames);
  data_file_name_ = createFile(".sd2");
}

void SasFormatter::writeStatement(const std::string& keyword) {
  line_limit_ = tell() + kLineWidth;
  put("\n  ");
  put(keyword);
}

void SasFormatter::writeMore(const std::string& word) {
  if (tell() + static_cast<int64_t>(word.size()) > line_limit_) {
    line_limit_ = tell() + kLineWidth;
    put("\n\t");
  } else {
    put(' ');
  }
  put(word);
}

void SasFormatter::writeInputStatements() {
  writeStatement("input");
  for (const Kez2Field& field : fields) {
    writeMore(field.varname);
    put(' ');
    writeInputFormat(field);
  }
}

void SasFormatter::writeInputFormat(const Kez2Field& field) { put(inputFormat(field)); }

void SasFormatter::writeMenuOptions() {
  put("proc format;");
  for (const Kez2Field& field : fields) {
    if (field.eid != 0 && field.isNumeric()) writeValueLabel(field.eid);
  }
  put("\nrun;\n");
}

// The value of a plain number (Kez2Output::isPlainNumber), whatever the
// locale; NaN, equal to nothing, for one beyond the range of a double.
static double numberOf(const std::string& code) {
  const char* first = code.data();
  const char* last = first + code.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  if (std::from_chars(first, last, value).ec != std::errc()) return std::nan("");
  return value;
}

void SasFormatter::writeValueLabel(int codingId) {
  if (value_label_names_.count(codingId) != 0) return;
  ROSETTA* coding = getEncoding(codingId);
  if (coding == nullptr) return;
  int members = coding->getInt("nmembers");
  if (members < 1 || members > kMostLabelledMembers) return;

  // proc format refuses a value given twice (and 007 and 7, or -0 and 0,
  // are one number to it): a repeated code keeps its place and takes the
  // later meaning.
  struct Entry {
    double value;
    std::string code;
    std::string meaning;
  };
  std::vector<Entry> entries;
  for (int j = 0; j < members; ++j) {
    const ROSETTA* member = coding->pointerRosetta("c" + std::to_string(j));
    if (member == nullptr) continue;
    std::string code = member->getString("va");
    if (!isPlainNumber(code)) {  // a syntax error there, or statements
      // A missing code has been reported by the tree already.
      if (!code.empty() && source != nullptr) {
        source->setCaveat("coding " + std::to_string(codingId) + ": code \"" + code +
                          "\" is not a number, left out of its value label");
      }
      continue;
    }
    const double value = numberOf(code);
    auto same = std::find_if(entries.begin(), entries.end(),
                             [value](const Entry& entry) { return entry.value == value; });
    if (same != entries.end()) {
      same->meaning = member->getString("mn");
    } else {
      entries.push_back({value, code, member->getString("mn")});
    }
  }

  std::string name = formatName(codingId);
  writeStatement("value");
  put(' ');
  put(name);
  for (const Entry& entry : entries) {
    writeMore(entry.code);
    put("=\"");
    writeLabelText(entry.meaning);
    put('"');
  }
  put(';');
  if (!entries.empty()) value_label_names_[codingId] = name;
}

void SasFormatter::writeFormatStatements() {
  writeStatement("format");
  for (const Kez2Field& field : fields) {
    // A value label is a numeric format: only a number takes it (SAS would
    // look for a character format for a text variable), and a date keeps
    // its date format.
    auto labelled = value_label_names_.find(field.eid);
    if (field.eid != 0 && field.isNumeric() && labelled != value_label_names_.end()) {
      writeMore(field.varname);
      put(" " + labelled->second + ".");
    } else {
      writeDisplayFormat(field);
    }
  }
}

void SasFormatter::writeDisplayFormat(const Kez2Field& field) {
  std::string format = displayFormat(field);
  if (format.empty()) return;
  writeMore(field.varname);
  put(format);
}

void SasFormatter::writeLabelStatements() {
  writeStatement("label");
  for (const Kez2Field& field : fields) {
    if (!field.hasDescription()) continue;
    writeMore(field.varname);
    put("=\"");
    writeLabelText(field.description);
    put('"');
  }
}

void SasFormatter::writeLabelText(const std::string& text) {
  // Double quotes and apostrophes would end or unbalance the quoted text,
  // and "&" would resolve a macro variable inside it: they are left out.
  // "%" before a name would call a macro inside the double quotes (even
  // %sysexec); a blank after it keeps it as text.
  Kez2Output::writeLabelText(text, "&\"'", '%', "");
}

void SasFormatter::finish() {
  Kez2Output::finish();
  createFile(".sas");
  writeProgramHeader("SAS", "kez2sas", kBuildStamp);
  // A quoted literal, apostrophes doubled: every byte of the path as it is.
  put("filename f" + run_tag_ + " '" +
      KEZ2BASE::doubleEscape(pathForScript(data_file_name_), '\'') + "';\ndata raw_" + run_tag_ +
      ";\n");
  put("  infile f" + run_tag_ + " RECFM=V LRECL=" + std::to_string(getRecordLength() + 6) + ";");
  writeInputStatements();
  put(";\nrun;\n");
  writeMenuOptions();
  put("data labelled_" + run_tag_ + ";\n  set raw_" + run_tag_ + ";");
  writeFormatStatements();
  put(';');
  writeLabelStatements();
  put(";\nrun;\n");
  closeFile();
}
