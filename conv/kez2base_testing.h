// Test support for the converter base: a converter without a format that
// opens its input and log itself (as the conversion driver will), a message
// sink that collects what it is given, and a scratch directory that each test
// works in, since the reader writes "fields.kez" into the working directory.
// Used by the conv unit tests only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kez2base.h"
#include "kez2readahead_testing.h"
#include "kezconv_cli.h"
#include "rosetta.h"
#include "test_temp_dir.h"
#include "thread_count.h"
#include "xerror.h"

namespace kez2test {

inline std::vector<std::string>& messages() {
  static std::vector<std::string> collected;
  return collected;
}

inline void collectMessage(std::string message) { messages().push_back(message); }

inline std::string dataPath(const std::string& name) {
  return std::string(KEZ_TEST_DATA_DIR) + "/" + name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Reads every remaining record of the converter, deleting each; returns how
// many there were.
inline int drainRecords(KEZ2BASE* converter) {
  int count = 0;
  while (ROSETTA* record = converter->getInputData()) {
    ++count;
    delete record;
  }
  return count;
}

class TestConverter : public KEZ2BASE {
 public:
  TestConverter() {
    setMessageCallback(collectMessage);
    // The tests' small inputs are read ahead as a large one would be.
    KEZ2READAHEAD_TESTING::setBytesPerWorker(1);
  }
  ~TestConverter() override {
    KEZ2READAHEAD_TESTING::setBytesPerWorker(0);
    if (input_file != nullptr) std::fclose(input_file);
    input_file = nullptr;
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
  }
  void checkHeaders() override {}
  std::string convertFormat(std::string) override { return ""; }

  bool openInput(const std::string& path) {
    stopReadAhead();
    if (input_file != nullptr) std::fclose(input_file);
    input_file = std::fopen(path.c_str(), "r");
    return input_file != nullptr;
  }
  bool openLog(const std::string& path) {
    log_file = std::fopen(path.c_str(), "w");
    return log_file != nullptr;
  }
  void closeLog() {
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
  }
  int drain() { return drainRecords(this); }

  using KEZ2BASE::dot_interval;
  using KEZ2BASE::input_file;
  using KEZ2BASE::read_ahead;
  using KEZ2BASE::encoding_file;
  using KEZ2BASE::extract_all;
  using KEZ2BASE::records_by_name;
  using KEZ2BASE::group_list;
  using KEZ2BASE::all_groups;
  using KEZ2BASE::inclusion_list;
  using KEZ2BASE::max_linesize;
  using KEZ2BASE::nrows_read;
  using KEZ2BASE::ndata_expected;
  using KEZ2BASE::num_cols;
  using KEZ2BASE::created;
  using KEZ2BASE::setDotInterval;
};

// Each test runs in a new empty directory, removed afterwards; messages and
// the process-wide selection and encoding state start afresh.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_dir_ = cwd;
    std::free(cwd);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    messages().clear();
    KEZ2BASE::resetProcessStateForTests();
  }
  void TearDown() override {
    if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_dir_;
  }
  std::string path(const std::string& name) const { return scratch_.path(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  TestTempDir scratch_{"kez2base_test"};
  const std::string& dir_ = scratch_.dir;
  std::string old_dir_;
};

// A ScratchDirTest of reading ahead: skipped where fewer than three threads
// are allowed (no read-ahead: it takes two workers), with kezconv's own
// sink for the errors of the error base, which the workers hold back like
// the tree's reports.
class ReadAheadTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (THREAD_COUNT::allowed() < 3) {
      GTEST_SKIP() << "fewer than three cores: no read-ahead, which takes two workers";
    }
    XERROR::setErrorCallBack(xerrorCallback);
  }
  void TearDown() override {
    XERROR::setErrorCallBack(nullptr);
    ScratchDirTest::TearDown();
  }
};

}  // namespace kez2test
