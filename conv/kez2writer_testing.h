// Test support for the writers of the script formats: a dataset file made
// from a short description of its columns and the tree texts of its
// records, an encoding file made from its codings, and a whole conversion
// by a format in a scratch directory. Used by the conv unit tests only.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kez2base_testing.h"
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

// The coding e<id> whose members have the codes (tree members such as
// "i#va=1" or "s#va=C34") and the meanings (tree texts) given.
inline std::string codingText(int id,
                              const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "R#e" + std::to_string(id) + "=[" + std::to_string(3 + members.size()) +
                     "&i#coded_as=11&i#structure=1&i#nmembers=" + std::to_string(members.size());
  for (size_t j = 0; j < members.size(); ++j) {
    text += "&R#c" + std::to_string(j) + "=[2&" + members[j].first + "&s#mn=" + members[j].second +
            "]";
  }
  return text + "]";
}

// The coding 100 + count of that many members, codes 0, 1, ... meaning L0,
// L1, ...
inline std::string levelsCoding(int count) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int j = 0; j < count; ++j) {
    members.push_back({"i#va=" + std::to_string(j), "L" + std::to_string(j)});
  }
  return codingText(100 + count, members);
}

inline std::string encodingFile(const std::vector<std::string>& codings) {
  std::string text = "[" + std::to_string(codings.size());
  for (const std::string& c : codings) text += "&" + c;
  return text + "]";
}

// The working directory, as the converter finds it.
inline std::string workingDirectory() {
  char* cwd = getcwd(nullptr, 0);
  std::string here = cwd == nullptr ? "" : cwd;
  std::free(cwd);
  return here;
}

// A dataset of the eid column and one record.
inline std::string oneRecordDataset() { return datasetText({{"eid", 11}}, {"[1&i#c0=1]"}); }

// Whole conversions by the format Converter in a scratch directory.
template <typename Converter>
class FormatConversionTest : public ScratchDirTest {
 protected:
  // Converts oneRecordDataset(), written as the input file (an output name
  // of the format, say), by the converter onto the base ("" for the
  // input's), what it prints left out: the result text.
  std::string convertOneRecord(Converter& converter, const std::string& input,
                               const std::string& base = "") {
    writeFile(path(input), oneRecordDataset());
    testing::internal::CaptureStdout();
    std::string result = converter.convert(input, base);
    testing::internal::GetCapturedStdout();
    return result;
  }
  // Converts the input (input_) made of the columns and records (with
  // encoding.kez when given) onto the base ("" for the input's); the result
  // text, with what was printed in `printed_`.
  std::string convert(const std::vector<TestColumn>& columns,
                      const std::vector<std::string>& records, const std::string& encoding = "",
                      const std::string& base = "") {
    writeFile(path(input_), datasetText(columns, records));
    if (!encoding.empty()) writeFile(path("encoding.kez"), encoding);
    converter_.setMessageCallback(collectMessage);
    testing::internal::CaptureStdout();
    std::string result = converter_.convert(input_, base);
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }
  std::vector<std::string> caveats() const { return *converter_.getCaveatsPtr(); }

  std::string input_ = "data.tab";
  Converter converter_;
  std::string printed_;
};

}  // namespace kez2test
