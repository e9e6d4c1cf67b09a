// TestTempFile: a scratch file for unit tests. It is created empty in the
// temporary directory, named after the test's stem, and removed when the
// object goes out of scope. Header-only: it belongs to no library.
#pragma once

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

class TestTempFile {
 public:
  explicit TestTempFile(const char* stem = "kez_test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    EXPECT_GE(fd, 0) << pattern;
    if (fd >= 0) close(fd);
    path = pattern;
  }
  ~TestTempFile() { std::remove(path.c_str()); }
  TestTempFile(const TestTempFile&) = delete;
  TestTempFile& operator=(const TestTempFile&) = delete;

  void write(const std::vector<unsigned char>& bytes) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
  }

  std::vector<unsigned char> read() const { return readBytes(path); }

  static std::vector<unsigned char> readBytes(const std::string& name) {
    std::vector<unsigned char> out;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return out;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + got);
    std::fclose(f);
    return out;
  }

  std::string path;
};
