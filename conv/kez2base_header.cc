
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kez2base.h"
#include "rosetta.h"
#include "same_file.h"
#include "staged_file.h"
#include "xencode.h"

// What a column shows when the header gives no usable title.
static std::string defaultDescription(int fid, const std::string& nam) {
  if (fid != 0) return "Missing-description";
  if (nam == "eid") return "Encoded anonymised participant ID";
  if (nam == "pid") return "Participant identifier";
  if (nam == "group") return "Group identifier";
  return "Missing-description";
}

std::string KEZ2BASE::initHead() {
  LineStatus status = readLine();
  if (status == LINE_END || status == LINE_READ_ERROR) return "No contents";
  ++input_line_number;
  if (std::strncmp(line_buffer, "PLUV[", 5) != 0) return "Invalid input, PLUV header missing";
  // The header is read again, as a skipped line, after each rewind; it must
  // fit the line buffer with room to spare (an over-long one fails here).
  if (2 * line_length + 3 > static_cast<size_t>(max_linesize)) return "Internal max_linesize too small";
  if (line_length <= 6) return "Invalid input, PLUV header incomplete";
  cutAfterLastBracket();

  // Read in the line buffer itself, which the next read overwrites anyway;
  // a NUL inside the line ends the text, as for a record.
  ROSETTA header;
  header.serializeInPlace(line_buffer + 4, std::strlen(line_buffer + 4), true);
  if (!header.isValid()) return "Invalid input, PLUV header deserialization failure";

  app_id = header.getIntDefault("app_id", 0);
  basket_id = header.getIntDefault("basket", 0);
  int nfields = header.getIntDefault("nfields", -1);
  run_type = header.getIntDefault("run_type", -1);
  run_id = header.getIntDefault("run", 0);
  app_stage = header.getIntDefault("app_stage", -1);
  stage_ver = header.getIntDefault("stage_ver", -1);
  created = header.getStringDefault("created", "date-unknown");
  version = header.getString("ver");
  if (app_id == 0 || basket_id == 0 || run_id == 0 || nfields == -1 || run_type == -1) {
    return "Invalid header contents";
  }

  // Field ids of all columns, selected or not, without consecutive repeats.
  std::vector<int> fieldIds;
  for (int j = 0; j < nfields; ++j) {
    std::string name = "f" + std::to_string(j);
    const ROSETTA* description = header.pointerRosetta(name);
    if (description == nullptr) return "Missing column description " + name;

    KEZ2BASE_COLUMN column;
    column.index = j;
    column.nam = description->getStringDefault("nam", "");
    column.ing = description->getStringDefault("ing", "");
    column.eid = description->getIntDefault("eid", 0);
    column.trt = description->getIntDefault("trt", 0);
    column.bty = description->getIntDefault("bty", 0);
    column.fid = description->getIntDefault("fid", 0);
    column.ins = description->getIntDefault("ins", -2);
    column.arr = description->getIntDefault("arr", -2);
    std::string title = description->getStringDefault("title", "");
    if (column.nam.empty() || column.ing.empty() || column.eid < 0 || column.trt == 0 ||
        column.ins < -1 || column.arr < -1) {
      return "Invalid column " + column.nam + " " + description->serializeOut();
    }
    std::string decoded;
    if (!title.empty() && XENCODE::hexToSz(title, &decoded)) {
      column.description = decoded;
    } else {
      column.description = defaultDescription(column.fid, column.nam);
    }
    column.key = "c" + std::to_string(j);
    if (extractField(column.fid)) columns.push_back(column);
    if (column.fid != 0 && (fieldIds.empty() || fieldIds.back() != column.fid)) {
      fieldIds.push_back(column.fid);
    }
  }
  num_cols = static_cast<int>(columns.size());
  has_groups = header.isRosetta("groups");
  setDotInterval();
  std::printf("\n%d distinct data fields (%d columns) present in dataset",
              static_cast<int>(fieldIds.size()), num_cols);
  std::string notPutBack;
  if (writeFieldsFile(fieldIds, &notPutBack)) {
    std::printf("\nField list output to \"%s\"", fields_file_name);
  } else {
    std::printf("\nFailed to open Field-list file \"%s\"%s", fields_file_name,
                notPutBack.c_str());
  }
  return "";
}

// Staged, so that a failed write never leaves a partial list under the
// final name; an earlier list that a failed publish could not put back is
// named where it is (*notPutBack). A list that cannot be written is
// reported and otherwise ignored: the run goes on, and its outcome is its
// outputs'. An earlier list that stays at the name is removed, as it must
// not pass for this run's; where it is not the user's to remove (another
// user's, in a folder with the sticky bit), it stays, and the report says
// that this run wrote none.
bool KEZ2BASE::writeFieldsFile(const std::vector<int>& fieldIds, std::string* notPutBack) {
  // A file the run reads (a field list given back with -i, a dataset named
  // so) would be replaced by the list: the user's file is kept.
  if (outputs.isProtected(fields_file_name) ||
      (input_file != nullptr && isSameFile(fileno(input_file), fields_file_name))) {
    setCaveat(std::string(fields_file_name) + " left as it is: this run reads that file");
    return false;
  }
  StagedFile list(fields_file_name, outputs.sourceBits());
  bool published = list.open();
  if (published) {
    for (size_t i = 0; i < fieldIds.size(); ++i) {
      std::fprintf(list.stream(), i == 0 ? "%d" : "\n%d", fieldIds[i]);
    }
    const StagedFile::SetOutcome outcome = StagedFile::publishSet({&list});
    *notPutBack = Kez2OutputSet::notPutBack(outcome);
    for (const std::string& text : Kez2OutputSet::keptBehind(outcome)) setCaveat(text);
    published = outcome.published;
  }
  // unlink, not remove: a directory of that name is no earlier list.
  if (!published && !list.isPublished()) unlink(fields_file_name);
  return published;
}
