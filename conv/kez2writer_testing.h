// Test support for the writers of the script formats: a dataset file made
// from a short description of its columns and the tree texts of its
// records, and the reading of a converter's published outputs. Used by the
// conv unit tests only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xencode.h"

namespace kez2test {

// One column of a test dataset; its field id is its position + 1, except
// for a column named eid, whose field id is 0.
struct TestColumn {
  TestColumn(std::string nam, int trt, int bty = 0, int eid = 0, std::string title = "")
      : nam(std::move(nam)), trt(trt), bty(bty), eid(eid), title(std::move(title)) {}
  std::string nam;
  int trt;
  int bty;
  int eid;
  std::string title;  // the description as it reads, hex-encoded in the header
};

inline std::string hexOf(const std::string& text) {
  std::string hex;
  XENCODE::szToHex(text, &hex);
  return hex;
}

// The header line, then "@" and each record's tree text on a line, then a
// trailer with the number of records.
inline std::string datasetText(const std::vector<TestColumn>& columns,
                               const std::vector<std::string>& records) {
  std::string members = "i#app_id=12&i#basket=3&i#run=4&i#run_type=0&s#ver=1.0&i#nfields=" +
                        std::to_string(columns.size());
  for (size_t j = 0; j < columns.size(); ++j) {
    const TestColumn& c = columns[j];
    std::string described = "[9&s#nam=" + c.nam + "&s#ing=main&i#eid=" + std::to_string(c.eid) +
                            "&i#trt=" + std::to_string(c.trt) + "&i#bty=" + std::to_string(c.bty) +
                            "&i#fid=" + std::to_string(c.nam == "eid" ? 0 : j + 1) +
                            "&i#ins=0&i#arr=0&s#title=" + hexOf(c.title) + "]";
    members += "&R#f" + std::to_string(j) + "=" + described;
  }
  std::string text = "PLUV[" + std::to_string(6 + columns.size()) + "&" + members + "]\n";
  for (const std::string& record : records) text += "@" + record + "\n";
  return text + "X[1&i#npids=" + std::to_string(records.size()) + "]\n";
}

}  // namespace kez2test
