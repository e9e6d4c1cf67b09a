// The shared services of the converter base: progress counter, message sink,
// log, dataset facts, small text helpers and the tree's handlers.
#include "kez2base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "kez2base_testing.h"
#include "rosetta.h"

using kez2test::messages;
using kez2test::ScratchDirTest;
using kez2test::TestConverter;

namespace {

class Kez2BaseTest : public ScratchDirTest {};

TEST_F(Kez2BaseTest, NewConverterHoldsTheDefaults) {
  TestConverter converter;
  // Unknown counts and identifiers start at -1 and unknown text at "?".
  EXPECT_TRUE(converter.isValid());
  EXPECT_EQ(converter.getNCols(), -1);
  EXPECT_EQ(converter.getApplicationID(), -1);
  EXPECT_EQ(converter.getBasketID(), -1);
  EXPECT_EQ(converter.getRunID(), -1);
  EXPECT_EQ(converter.getRunType(), -1);
  EXPECT_EQ(converter.getAppStage(), -1);
  EXPECT_EQ(converter.getStageVer(), -1);
  EXPECT_EQ(converter.getNDataRead(), 0);
  EXPECT_EQ(converter.pluvVersion(), "?");
  EXPECT_EQ(converter.created, "?");
  EXPECT_EQ(converter.max_linesize, 50000000);
  EXPECT_EQ(converter.encoding_file, "encoding.kez");
  EXPECT_EQ(converter.getDotInterval(), 10000);
  EXPECT_FALSE(converter.hasGroups());
  EXPECT_EQ(converter.getPathSeparator(), "/");
  EXPECT_EQ(KEZ2BASE::locale, "EN_GB");
}

TEST_F(Kez2BaseTest, ProgressCounterMessagesAndDots) {
  TestConverter converter;
  testing::internal::CaptureStdout();
  converter.counterStart();
  // With the default interval of 10000 rows, the 10,000th increment sends a message instead of a
  // dot.
  for (int i = 0; i < 10000; ++i) converter.counterIncrement();
  // The dots are not flushed by the counter; the capture flushes them.
  std::string dots = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dots, "");  // 300 columns or fewer: one dot interval = one message interval
  // Setting nrows_read just below 1,230,000 makes the next increment land on a multiple of 10000;
  // the expected text shows the count in thousands padded to three characters before ",000", hence
  // the extra blank in "Done  10,000".
  converter.nrows_read = 1229999;
  converter.counterIncrement();
  converter.counterFinalise();
  std::vector<std::string> expected = {"Starting data processing", "Done  10,000",
                                       "Done 1230,000", "Read 1230000 rows"};
  EXPECT_EQ(messages(), expected);

  converter.counterStart();
  // counterStart sets the count of data read back to 0.
  EXPECT_EQ(converter.getNDataRead(), 0);
}

TEST_F(Kez2BaseTest, DotIntervalFollowsTheNumberOfColumns) {
  struct Case {
    int columns;
    int interval;
  };
  // The expected values fit 750000 divided by the column count, truncated (450 gives 1666, 525
  // gives 1428), never below 250 (3075 would give 243); below 450 columns, and with none, the
  // interval stays 10000.
  const Case cases[] = {{3000, 250}, {3075, 250}, {450, 1666}, {300, 10000}, {449, 10000}, {525, 1428},
                        {0, 10000}};
  for (const Case& c : cases) {
    TestConverter converter;
    converter.num_cols = c.columns;
    converter.setDotInterval();
    EXPECT_EQ(converter.getDotInterval(), c.interval) << c.columns << " columns";
  }
}

TEST_F(Kez2BaseTest, DotsAppearBetweenMessages) {
  TestConverter converter;
  converter.dot_interval = 250;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10000; ++i) converter.counterIncrement();
  std::string output = testing::internal::GetCapturedStdout();
  // 39 dots up to 9,750; the 40th multiple is the message instead.
  EXPECT_EQ(output, std::string(39, '.'));
  // No counterStart was called here, so no starting message precedes it.
  EXPECT_EQ(messages(), std::vector<std::string>({"Done  10,000"}));
}

TEST_F(Kez2BaseTest, MessageSinkIsOptionalAndMayThrow) {
  TestConverter converter;
  converter.messageCallback("kept");
  converter.setMessageCallback(nullptr);
  converter.messageCallback("dropped");
  // A sink that throws has its exception caught inside messageCallback; with no sink the message
  // is dropped.
  converter.setMessageCallback([](std::string) { throw std::runtime_error("sink failed"); });
  EXPECT_NO_THROW(converter.messageCallback("swallowed"));
  EXPECT_EQ(messages(), std::vector<std::string>({"kept"}));
}

TEST_F(Kez2BaseTest, LogLinesStartWithANewline) {
  TestConverter converter;
  // Lines logged before openLog or after closeLog go nowhere; each written line starts with its
  // newline, so the file opens with one and ends without one.
  converter.loggit("before the log is open");
  ASSERT_TRUE(converter.openLog(path("run.log")));
  converter.loggit("first");
  converter.loggit("second");
  converter.closeLog();
  converter.loggit("after it is closed");
  EXPECT_EQ(kez2test::readFile(path("run.log")), "\nfirst\nsecond");
}

TEST_F(Kez2BaseTest, ExpectedCountUsedBeforeKnownAddsACaveatEachTime) {
  TestConverter converter;
  // Each use before the count is known returns -1 and adds a caveat, which leaves the converter
  // valid; once set, the value comes back with no caveat.
  EXPECT_EQ(converter.getNDataExpected(), -1);
  EXPECT_EQ(converter.getNDataExpected(), -1);
  EXPECT_EQ(converter.getNCaveats(), 2);
  EXPECT_EQ(converter.getLastCaveat(), "Count of ndata_expected used before known");
  EXPECT_TRUE(converter.isValid());
  converter.ndata_expected = 5;
  EXPECT_EQ(converter.getNDataExpected(), 5);
  EXPECT_EQ(converter.getNCaveats(), 2);
}

TEST_F(Kez2BaseTest, CurrentPathIsTheWorkingDirectory) {
  TestConverter converter;
  // getcwd with a null buffer and size 0 allocates the result, which std::free releases.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(converter.getCurrentPath(), cwd);
  std::free(cwd);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Kez2BaseTest, CurrentPathOfARemovedDirectoryIsADot) {
  TestConverter converter;
  // The directory is removed while it is the working one, so the current path cannot be found;
  // TearDown returns by the absolute path saved in SetUp.
  ASSERT_EQ(mkdir(path("gone").c_str(), 0700), 0);
  ASSERT_EQ(chdir(path("gone").c_str()), 0);
  ASSERT_EQ(rmdir(path("gone").c_str()), 0);
  EXPECT_EQ(converter.getCurrentPath(), ".");
  EXPECT_EQ(messages(), std::vector<std::string>({"Unable to determine current unix path"}));
}

TEST_F(Kez2BaseTest, TextHelpers) {
  // Every occurrence of the given character is doubled, including runs: two quotes at the end
  // become four.
  EXPECT_EQ(KEZ2BASE::doubleEscape("a\"b\"\"", '"'), "a\"\"b\"\"\"\"");
  EXPECT_EQ(KEZ2BASE::doubleEscape("", '"'), "");
  EXPECT_EQ(KEZ2BASE::doubleEscape("it's", '\''), "it''s");

  std::string name = "SaS-Stata_R \xC9";
  KEZ2BASE::string2Lower(&name);
  EXPECT_EQ(name, "sas-stata_r \xC9");  // bytes beyond ASCII stay as they are
  // A null pointer is accepted, and char2Lower leaves digits and a negative char value as they
  // are.
  KEZ2BASE::string2Lower(nullptr);
  EXPECT_EQ(KEZ2BASE::char2Lower('Q'), 'q');
  EXPECT_EQ(KEZ2BASE::char2Lower('7'), '7');
  EXPECT_EQ(KEZ2BASE::char2Lower(static_cast<char>(-1)), static_cast<char>(-1));
}

TEST_F(Kez2BaseTest, TheNewestConverterIsTheActiveOne) {
  EXPECT_EQ(KEZ2BASE::main, nullptr);
  {
    TestConverter first;
    EXPECT_EQ(KEZ2BASE::main, &first);
    {
      TestConverter second;
      EXPECT_EQ(KEZ2BASE::main, &second);
    }
    // Destroying another converter leaves none active, not an older one.
    EXPECT_EQ(KEZ2BASE::main, nullptr);
  }
  TestConverter third;
  // A heap converter becomes active on construction; reassigning main makes third active again, so
  // deleting other covers a converter that is not active.
  auto* other = new TestConverter;
  EXPECT_EQ(KEZ2BASE::main, other);
  KEZ2BASE::main = &third;
  delete other;  // not the active one: leaves it in place
  EXPECT_EQ(KEZ2BASE::main, &third);
}

TEST_F(Kez2BaseTest, TreeErrorsMakeTheActiveConverterInvalid) {
  TestConverter converter;
  // Constructing a converter installs the tree's error and warning handlers.
  ASSERT_TRUE(ROSETTA::hasErrorHandler());
  ASSERT_TRUE(ROSETTA::hasWarningHandler());
  ROSETTA tree;
  testing::internal::CaptureStdout();
  // A missing member gives -9991999; the handler prints the report and records it as an error on
  // the active converter, which makes it invalid.
  EXPECT_EQ(tree.getInt("x"), -9991999);  // reported, not thrown
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "\nRosetta error: ROSETTA Error: member \"x\" not found");
  EXPECT_FALSE(converter.isValid());
  EXPECT_EQ(converter.getNErrors(), 1);
  EXPECT_EQ(converter.getLastError(), "ROSETTA Error: member \"x\" not found");
}

TEST_F(Kez2BaseTest, TreeWarningsBecomeCaveats) {
  TestConverter converter;
  ROSETTA tree;
  testing::internal::CaptureStdout();
  // A warning returns true, is printed and kept as a caveat, and leaves the converter valid.
  EXPECT_TRUE(tree.warning(3, "odd"));
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "\nRosetta warning: ROSETTA Warning: odd");
  EXPECT_TRUE(converter.isValid());
  EXPECT_EQ(converter.getLastCaveat(), "ROSETTA Warning: odd");
}

TEST_F(Kez2BaseTest, HandlersOnlyPrintWithoutAnActiveConverter) {
  { TestConverter installsTheHandlers; }
  ROSETTA tree;
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(tree.getInt("y"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nRosetta error: ROSETTA Error: member \"y\" not found");
}

}  // namespace
