/*
 * Tests Kez2RunNames::derive in three groups: accepted names with their expected base and log,
 * names refused because their last component begins with its only dot, and an explicit output base
 * that replaces the base but never the log name.
 */
#include "kez2names.h"

#include <gtest/gtest.h>

namespace {

// Compared byte for byte, so it must match the text derive sets exactly.
const char kDotFailure[] =
    "Input filename cannot begin with . unless another . is present later in name.";

TEST(Kez2RunNamesTest, BaseAndLogFromTheLastComponent) {
  struct Case {
    const char* input;
    const char* base;
    const char* log;
  };
  // Covers a trailing dot ("data." gives "data"), several dots where only the last cuts, dots in
  // directory names that must not cut, and hidden files with a further dot that keep their leading
  // dot.
  const Case cases[] = {
      {"data.tab", "data", "data.log"},
      {"data", "data.out", "data.log"},
      {"data.", "data", "data.log"},
      {"a.b.c", "a.b", "a.b.log"},
      {"/x/y.z/data", "/x/y.z/data.out", "/x/y.z/data.log"},
      {"/x/y.z/data.tab", "/x/y.z/data", "/x/y.z/data.log"},
      {"../data", "../data.out", "../data.log"},
      {"./data", "./data.out", "./data.log"},
      {"dir/.hidden.tab", "dir/.hidden", "dir/.hidden.log"},
      {".a.b", ".a", ".a.log"},
      {"ukb1234.enc_kez", "ukb1234", "ukb1234.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Kez2RunNames names = Kez2RunNames::derive(c.input, "");
    EXPECT_EQ(names.failure, "");
    EXPECT_EQ(names.output_base, c.base);
    EXPECT_EQ(names.log_name, c.log);
  }
}

TEST(Kez2RunNamesTest, AnInputThatIsOnlyAnExtensionIsRefused) {
  for (const char* input : {".profile", "/home/u/.profile", "dir/.tab"}) {
    SCOPED_TRACE(input);
    // An output base is passed so that the test shows it is not applied to a refused name, because
    // derive returns before the override.
    Kez2RunNames names = Kez2RunNames::derive(input, "result");
    EXPECT_EQ(names.failure, kDotFailure);
    EXPECT_EQ(names.output_base, "");
    EXPECT_EQ(names.log_name, "");
  }
}

TEST(Kez2RunNamesTest, OutputBaseReplacesTheBaseButNotTheLog) {
  Kez2RunNames names = Kez2RunNames::derive("data.tab", "result");
  EXPECT_EQ(names.output_base, "result");
  EXPECT_EQ(names.log_name, "data.log");
  names = Kez2RunNames::derive("/x/y.z/data", "out/r");
  EXPECT_EQ(names.output_base, "out/r");
  EXPECT_EQ(names.log_name, "/x/y.z/data.log");
}

}  // namespace
