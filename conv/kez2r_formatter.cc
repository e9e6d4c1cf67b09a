#include "kez2r_formatter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "kez2base.h"
#include "rosebase.h"
#include "rosetta.h"
#include "xdate.h"

// The script's header comment names the build of this module.
static const char kBuildStamp[] = __DATE__ " " __TIME__;

// Codings with more members than this get no vectors.
static constexpr int kMostLabelledMembers = 23;
// R's names are case-sensitive and of any length; a suffix is ".2", ".3".
static const Kez2NameRule kRNames{0, false, '.'};
// No value: read.table takes every field equal to one of its na.strings for
// a missing value, quoted or not, so "NA" would make a text "NA" missing
// too. A text never begins with a blank (writeString drops leading
// separators), nor does a number or a date: no value written equals this.
static const char kNoValue[] = " NA";

RFormatter::RFormatter(const std::string& base, Kez2OutputSet& outputs)
    : Kez2Output(base, outputs) {}

static bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string RFormatter::colName(const Kez2Field& field) {
  std::string name = "f.";
  name.reserve(name.size() + field.nam.size());
  for (char c : field.nam) name += isAsciiAlnum(static_cast<unsigned char>(c)) ? c : '.';
  return name;
}

const char* RFormatter::colClass(const Kez2Field& field) {
  switch (field.type) {
    case 11: case 31: case 901:
      return "numeric";
    case 21: case 22:
      return field.bty == 41 ? "character" : "numeric";
    default:
      return "character";
  }
}

bool RFormatter::suitsClass(const Kez2Field& field, const ROSE_BASE& member) {
  const char kind = member.type();
  if (field.type == 51) return kind == 'd';
  if (colClass(field)[0] == 'n') return kind == 'i' || kind == 'l' || kind == 'r';
  return true;  // a character column reads any text
}

std::string RFormatter::stringLiteral(const std::string& bytes) {
  std::string literal = "\"";
  literal.reserve(bytes.size() + 2);
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      literal += '\\';
      literal += c;
    } else if (b >= 32 && b < 127) {
      literal += c;
    } else {
      // Three digits always, so that a digit after it is not read into it.
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", b);
      literal += octal;
    }
  }
  return literal + "\"";
}

uint64_t RFormatter::writeText(const std::string& s) {
  put('"');
  const uint64_t count = writeString(s, "\"", nullptr, '"');
  put('"');
  return count + 2;
}

void RFormatter::writeLiteral(const std::string& text) {
  put('"');
  writeString(text, "'\"\\", nullptr);
  put('"');
}

void RFormatter::start() {
  Kez2Output::start();
  std::vector<size_t> indexes;
  std::vector<std::string> wanted;
  for (size_t i = 0; i < fields.size(); ++i) {
    indexes.push_back(i);
    wanted.push_back(colName(fields[i]));
  }
  const std::vector<std::string> given = uniqueNames(indexes, wanted, kRNames);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].varname = given[i];
  data_file_name_ = createFile(".tab");
  other_kind_seen_.assign(fields.size(), false);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put('\t');
    writeColName(fields[i]);
  }
  put('\n');
  if (streamFailed()) throw std::runtime_error("Error writing to " + data_file_name_);
}

void RFormatter::writeColName(const Kez2Field& field) { put(field.varname); }

bool RFormatter::writeMember(const ROSE_BASE* member) {
  if (member != nullptr && writeValue(member) > 0) return true;
  put(kNoValue, sizeof kNoValue - 1);
  return false;
}

bool RFormatter::writeColValue(const ROSETTA& record, const Kez2Field& field,
                               const Kez2RecordText* placed) {
  return writeMember(field.findValue(record, placed));
}

void RFormatter::addRecord(const ROSETTA& record, const Kez2RecordText* placed) {
  checkFileReady();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put('\t');
    const ROSE_BASE* member = fields[i].findValue(record, placed);
    if (member != nullptr && !suitsClass(fields[i], *member)) other_kind_seen_[i] = true;
    writeMember(member);
  }
  put('\n');
  if (streamFailed()) throw std::runtime_error("Error writing to " + data_file_name_);
}

namespace {
// The columns in which a line writer saw values of another kind.
struct KindsSeen : Kez2RecordPass::Gathered {
  std::vector<bool> other_kind_seen;
};
}  // namespace

std::unique_ptr<Kez2RecordPass> RFormatter::forWorker() const {
  std::unique_ptr<RFormatter> writer(new RFormatter(base, outputSet()));
  writer->copyLinesOf(*this);
  writer->data_file_name_ = data_file_name_;
  writer->other_kind_seen_.assign(fields.size(), false);
  return writer;
}

std::unique_ptr<Kez2RecordPass::Gathered> RFormatter::gathered() {
  if (std::find(other_kind_seen_.begin(), other_kind_seen_.end(), true) == other_kind_seen_.end()) {
    return nullptr;
  }
  std::unique_ptr<KindsSeen> seen(new KindsSeen);
  seen->other_kind_seen.assign(other_kind_seen_.size(), false);
  seen->other_kind_seen.swap(other_kind_seen_);
  return seen;
}

void RFormatter::merge(Gathered& gathered) {
  const std::vector<bool>& seen = static_cast<KindsSeen&>(gathered).other_kind_seen;
  for (size_t i = 0; i < seen.size() && i < other_kind_seen_.size(); ++i) {
    if (seen[i]) other_kind_seen_[i] = true;
  }
}

void RFormatter::finish() {
  Kez2Output::finish();
  createFile(".r");
  // The name as a comment can hold it: printable ASCII only, so that no
  // line break in it ends the comment.
  std::string commented = data_file_name_;
  for (char& c : commented) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) c = '?';
  }
  put("# R program " + commented + " created ");
  writeDate(XDATE());
  put(std::string(" by kez2r ") + kBuildStamp + "\n");

  put("\nbd <- read.table(" + stringLiteral(pathForScript(data_file_name_)) +
      ", header=TRUE, sep=\"\\t\", na.strings=\"" + std::string(kNoValue) +
      "\", colClasses=c(");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put(',');
    put('"');
    put(keepsClass(i) ? colClass(fields[i]) : "character");
    put('"');
  }
  put("))\n");

  // The first column (the participant) is never converted.
  for (size_t i = 1; i < fields.size(); ++i) {
    if (!keepsClass(i)) continue;
    if (!writeEncoding(fields[i])) writeFormat(fields[i]);
  }
  if (source != nullptr) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (keepsClass(i)) continue;
      source->setCaveat("column " + fields[i].nam + ": values of another type, read as texts in R");
    }
  }
  closeFile();
}

bool RFormatter::writeEncoding(const Kez2Field& field) {
  std::string levels;
  std::string labels;
  if (field.eid != 0 && field.bty != 41) {
    auto written = codings_.find(field.eid);
    if (written != codings_.end()) {
      levels = written->second.levels;
      labels = written->second.labels;
    } else {
      Coding coding;
      if (createMenu(coding, field.eid)) {
        codings_[field.eid] = coding;
        levels = coding.levels;
        labels = coding.labels;
      }
    }
  }
  if ((field.type != 21 && field.type != 22) || levels.empty() || labels.empty()) return false;
  const std::string& name = field.varname;
  put("bd$" + name + " <- ordered(bd$" + name + ", levels=" + levels + ", labels=" + labels +
      ")\n");
  return true;
}

bool RFormatter::createMenu(Coding& coding, int codingId) {
  if (refused_codings_.count(codingId) != 0) return false;
  ROSETTA* encoded = getEncoding(codingId);
  if (encoded == nullptr) return false;
  const int members = encoded->getInt("nmembers");
  if (members < 1 || members > kMostLabelledMembers) return false;

  // By code, ascending; a later member with the same code replaces the
  // meaning before it.
  std::map<int, std::string> meanings;
  for (int j = 0; j < members; ++j) {
    const ROSETTA* member = encoded->pointerRosetta("c" + std::to_string(j));
    if (member == nullptr) continue;
    const std::string code = member->getString("va");
    const std::string meaning = member->getString("mn");
    int value = 0;  // a missing code (reported by the tree already) reads as 0
    if (!code.empty() && !isWholeNumber(code, &value)) {
      // Levels cut to whole numbers would turn the column's values into NA.
      refused_codings_.insert(codingId);
      if (source != nullptr) {
        source->setCaveat("coding " + std::to_string(codingId) + ": code \"" + code +
                          "\" is not a whole number, no factor for its columns");
      }
      return false;
    }
    meanings[value] = meaning;
  }
  if (meanings.empty()) return false;

  char name[32];
  std::snprintf(name, sizeof name, "lvl.%04d", codingId);
  coding.levels = name;
  std::snprintf(name, sizeof name, "lbl.%04d", codingId);
  coding.labels = name;

  put(coding.levels + " <- c(");
  const char* separator = "";
  for (const auto& entry : meanings) {
    put(separator + std::to_string(entry.first));
    separator = ",";
  }
  put(")\n" + coding.labels + " <- c(");
  separator = "";
  for (const auto& entry : meanings) {
    put(separator);
    writeLiteral(entry.second);
    separator = ",";
  }
  put(")\n");
  return true;
}

bool RFormatter::writeFormat(const Kez2Field& field) {
  if (field.type != 51) return false;
  const std::string& name = field.varname;
  put("bd$" + name + " <- as.Date(bd$" + name + ")\n");
  return true;
}
