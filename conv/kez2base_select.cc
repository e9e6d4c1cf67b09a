#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "file_reader.h"
#include "kez2base.h"
#include "same_file.h"

int KEZ2BASE::last_good = -1;
int KEZ2BASE::last_bad = -1;

static bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The next line of a list, as fgets reads it into line: at most 299 bytes,
// the newline included (a longer line comes in pieces, each taken as a line
// of its own), NUL bytes kept in place (the number before them counts).
// Adds the bytes taken to *taken; false at the end of the file.
static bool readListLine(FILE* file, char (&line)[300], size_t* taken) {
  size_t length = 0;
  int c;
  while (length < sizeof line - 1 && (c = std::getc(file)) != EOF) {
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  *taken += length;
  return length > 0;
}

bool KEZ2BASE::setFieldSingle(int fieldId) {
  if (fieldId <= 0) return true;
  extract_all = false;
  // Field id 0 keeps the identifier columns, which have no field id.
  inclusion_list = {0, fieldId};
  std::printf("\nFlagged (only) field %d for conversion", fieldId);
  return true;
}

bool KEZ2BASE::setFieldList(std::string fileName, bool inclusion) {
  if (fileName.empty()) return true;
  extract_all = false;
  std::vector<int>& list = inclusion ? inclusion_list : exclusion_list;
  if (inclusion) {
    list = {0};
  } else {
    list.clear();
  }
  // Only a regular file is a list: a directory would read as an empty list
  // and a device such as /dev/zero as an endless one.
  FILE* file = openRegularFile(fileName);
  if (file == nullptr) {
    std::printf("\nUnable to open field-list file \"%s\"", fileName.c_str());
    return false;
  }
  // The list is an input of the run: no output may replace it.
  FileIdentity identity;
  if (FileIdentity::of(fileno(file), &identity)) outputs.protect(identity);
  const char* purpose = inclusion ? "inclusion" : "exclusion";
  int count = 0;
  std::unordered_set<int> listed(list.begin(), list.end());
  char line[300];
  size_t taken = 0;
  while (taken <= list_file_limit && readListLine(file, line, &taken)) {
    long parsed = std::strtol(line, nullptr, 10);
    if (parsed == 0) continue;
    // Beyond the int range no field id exists: such a number is refused like
    // a negative one rather than wrapped into some other field's id.
    if (parsed < 0 || parsed > INT_MAX) {
      std::printf("\nWarning : invalid field %ld", parsed);
      continue;
    }
    int n = static_cast<int>(parsed);
    if (!listed.insert(n).second) {
      std::printf("\nWarning : field %d multiply flagged for %s", n, purpose);
    } else {
      list.push_back(n);
      ++count;
    }
  }
  const bool unread = std::ferror(file) != 0;
  std::fclose(file);
  if (unread) {
    std::printf("\nUnable to read field-list file \"%s\"", fileName.c_str());
    return false;
  }
  if (taken > list_file_limit) {
    std::printf("\nField-list file \"%s\" is longer than %zu bytes", fileName.c_str(),
                list_file_limit);
    return false;
  }
  std::printf("\nFlagged %d fields for %s", count, inclusion ? "inclusion" : " exclusion");
  if (count == 0) {
    std::printf("\nWarning : no fields identified in field-list file");
    // Excluding nothing selects every field.
    if (!inclusion) extract_all = true;
  }
  return true;
}

bool KEZ2BASE::setGroupList(const std::vector<int>* groups) {
  if (groups == nullptr || groups->empty()) {
    std::printf("\nInvalid group selection");
    return false;
  }
  all_groups = false;
  for (int group : *groups) {
    if (!contains(group_list, group)) group_list.push_back(group);
  }
  return true;
}

bool KEZ2BASE::extractField(int fieldId) const {
  if (extract_all) return true;
  // The header lists the columns of one field side by side: the last answer
  // usually answers again.
  if (fieldId == last_good) return true;
  if (fieldId == last_bad) return false;
  if (!inclusion_list.empty()) {
    if (contains(inclusion_list, fieldId)) {
      last_good = fieldId;
      return true;
    }
    last_bad = fieldId;
    return false;
  }
  if (exclusion_list.empty()) {
    std::printf("\nextractField inconsistency");
    return false;
  }
  if (contains(exclusion_list, fieldId)) {
    last_bad = fieldId;
    return false;
  }
  last_good = fieldId;
  return true;
}
