// Test support for the tree's reports: handlers that record every error and
// warning, and a fixture that installs them and puts the process-wide
// switches back afterwards, whatever a test changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "rosebase.h"

struct RosettaReport {
  const ROSETTA* tree;
  int code;
  std::string message;
};

inline std::vector<RosettaReport> g_rosetta_errors;
inline std::vector<RosettaReport> g_rosetta_warnings;
inline bool g_rosetta_handler_answer = true;

inline bool recordRosettaError(const ROSETTA* tree, int code, std::string message) {
  g_rosetta_errors.push_back({tree, code, std::move(message)});
  return g_rosetta_handler_answer;
}

inline bool recordRosettaWarning(const ROSETTA* tree, int code, std::string message) {
  g_rosetta_warnings.push_back({tree, code, std::move(message)});
  return g_rosetta_handler_answer;
}

// The bytes of the fixture tests/data/<name>.
inline std::string readTestData(const std::string& name) {
  std::ifstream in(std::string(KEZ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A number as printf "%.10g" writes it, for tables that compare texts.
inline std::string rosettaTestNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The message a member report reaches the handler with.
inline std::string memberError(const std::string& name, const std::string& text) {
  return "ROSETTA Error: ROSE_BASE exception for object \"" + name + "\" " + text;
}

inline std::string memberWarning(const std::string& name, const std::string& text) {
  return "ROSETTA Warning: ROSE_BASE exception for object \"" + name + "\" " + text;
}

// Recording handlers installed; tests that want the thrown form remove them.
class RosettaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rosetta_errors.clear();
    g_rosetta_warnings.clear();
    g_rosetta_handler_answer = true;
    ROSETTA::setErrorHandler(recordRosettaError);
    ROSETTA::setWarningHandler(recordRosettaWarning);
  }
  void TearDown() override {
    ROSETTA::setErrorHandler(nullptr);
    ROSETTA::setWarningHandler(nullptr);
    ROSETTA::useExceptions(true);
    ROSE_XTIME::setAllowDeserializeInvalid(false);
  }

  // The codes of the errors recorded so far, oldest first.
  static std::vector<int> errorCodes() {
    std::vector<int> codes;
    for (const auto& report : g_rosetta_errors) codes.push_back(report.code);
    return codes;
  }
  static std::string lastError() {
    return g_rosetta_errors.empty() ? "" : g_rosetta_errors.back().message;
  }
  static void forgetReports() {
    g_rosetta_errors.clear();
    g_rosetta_warnings.clear();
  }
};
