// The Stata format: storage types, label names and quoted paths, and whole
// conversions of small datasets: the dictionary and the do-file, the value
// labels, the texts that reach the do-file, and what a failed step leaves.
#include "kez2sta.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2sta_formatter.h"
#include "kez2staged.h"
#include "kez2writer_testing.h"
#include "rosetta.h"

using kez2test::codingText;
using kez2test::encodingFile;
using kez2test::fileExists;
using kez2test::levelsCoding;
using kez2test::readFile;
using kez2test::TestColumn;
using kez2test::workingDirectory;

namespace {

// Whole numbers go to the smallest type whose range holds both ends of the
// column's values (Stata keeps the values above each range for its missing
// codes); decimals to double, texts to a string of the slot's width.
TEST(StataFormatterTest, StorageTypesFromTheMeasuredRange) {
  // Each row walks the edge of a range: -127..100 gives byte, while -128 or 101 moves to int, and
  // -32768 or 32741 moves to long.
  struct Case {
    int type, bty;
    int64_t min, max;
    uint64_t width;
    const char* storage;
  } cases[] = {
      {11, 0, 0, 0, 1, "byte"},
      {11, 0, -127, 100, 4, "byte"},
      {11, 0, -128, 0, 4, "int"},
      {11, 0, 0, 101, 3, "int"},
      {11, 0, -32767, 32740, 6, "int"},
      {11, 0, -32768, 0, 6, "long"},
      {11, 0, 0, 32741, 5, "long"},
      {901, 0, -2147483647, 2147483620, 11, "long"},
      {11, 0, 0, 2147483621, 10, "double"},
      {11, 0, -2147483648LL, 0, 11, "double"},
      {21, 11, 0, 5, 1, "byte"},
      {22, 0, 0, 1044, 4, "int"},
      {31, 0, 0, 0, 12, "double"},
      {21, 31, 0, 0, 5, "double"},
      {21, 41, 0, 0, 5, "str6"},
      {41, 0, 0, 0, 239, "str240"},
      {51, 0, 0, 0, 9, "str10"},
      {61, 0, 0, 0, 18, "str19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storage);
    // Only the type, bty and width vary from row to row; min and max are set afterwards, as the
    // measuring pass would set them.
    Kez2Field field("c1", "x", "", c.type, c.bty, 0, 1, c.width);
    field.min = c.min;
    field.max = c.max;
    // For a text the slot is width plus one, so width 239 gives str240 and width 9 gives str10.
    EXPECT_EQ(StataFormatter::storageType(field), c.storage) << c.min << ".." << c.max;
  }
}

// The %04d pads to at least four digits, so 1 gives m_0001 and 12345 keeps all five;
// compoundQuoted backslashes only $ and backquote, and leaves the plain quotes inside as they are.
TEST(StataFormatterTest, LabelNamesAndQuotedPaths) {
  EXPECT_EQ(StataFormatter::labelName(1), "m_0001");
  EXPECT_EQ(StataFormatter::labelName(100), "m_0100");
  EXPECT_EQ(StataFormatter::labelName(12345), "m_12345");
  EXPECT_EQ(StataFormatter::compoundQuoted("/a b/"), "`\"/a b/\"'");
  EXPECT_EQ(StataFormatter::compoundQuoted("it's \"$HOME\" `x'"), "`\"it's \"\\$HOME\" \\`x'\"'");
}

// Without a converter there is no working directory: the do-file has no cd
// line and no empty line before the infile command.
TEST(StataFormatterTest, NoWorkingDirectoryNoCdLine) {
  TestTempDir scratch("kez2sta");
  Kez2OutputSet outputs;
  {
    // The formatter lives in an inner block and is destroyed before publishAll; the staged files
    // belong to outputs, which outlives it.
    StataFormatter formatter(scratch.path("out"), outputs);
    Kez2Field eid("c0", "eid", "", 11, 0, 0, 1, 3);
    // A maximum of 123 is above byte's 100, so the expected dictionary line is int, and width 3
    // gives the slot %4f.
    eid.max = 123;  // as measured
    formatter.addField(eid);
    // start names the variables from the fields added so far and creates out.raw, so every
    // addField has to come before it.
    formatter.start();
    formatter.addRecord(ROSETTA("[1&i#c0=123]"));
    formatter.finish();
  }
  ASSERT_EQ(outputs.publishAll(), "");
  EXPECT_EQ(readFile(scratch.path("out.raw")), "123 \n");
  EXPECT_EQ(readFile(scratch.path("out.dct")), "dictionary {\nint\tn_eid\t%4f\n}\n");
  std::string commands = readFile(scratch.path("out.do"));
  // The do-file is compared from the end of its header comment onward, because the header holds
  // the build stamp and the date.
  EXPECT_EQ(commands.substr(commands.find("*/\n")),
            "*/\nclear all\ninfile using `\"" + scratch.path("out.dct") + "\"', using(`\"" +
                scratch.path("out.raw") + "\"')\n");
}

class StataConversionTest : public kez2test::FormatConversionTest<KEZ2STATA> {
 protected:
  std::string dictionary() const { return readFile(path("data.dct")); }
  std::string commands() const { return readFile(path("data.do")); }
};

// Cases whose input is long enough to be read ahead on worker threads.
using StataConversionThreadedTest = StataConversionTest;

TEST_F(StataConversionThreadedTest, DataFileDictionaryAndDoFile) {
  std::string encoding =
      encodingFile({codingText(100, {{"i#va=0", "Female"}, {"i#va=1", "Male"}}),
                    codingText(12345, {{"i#va=3", "Three"}})});
  // Column 2 names coding 100 but is a text, so no label define or label values line is written
  // for it; only numeric fields take labels.
  EXPECT_EQ(convert({{"eid", 11},
                     {"2-0.0", 41, 0, 100, "Name"},  // a text: no value label
                     {"3-0.0", 51, 0, 100, "Date"},
                     {"4-0.0", 61},
                     {"5-0.0", 31, 0, 0, "Height"},
                     {"6-0.0", 31},
                     {"7-0.0", 21, 11, 100, "Sex"},
                     {"8-0.0", 21, 11, 100},
                     {"9-0.0", 11, 0, 12345}},
                    {"[9&i#c0=1000001&s#c1=Ada+Byron&d#c2=2010-01-05&t#c3=2010-01-05T09:05:30"
                     "&r#c4=1.125&r#c5=80&i#c6=1&i#c7=0&i#c8=1234]",
                     "[1&i#c0=7]"},
                    encoding),
            "");
  EXPECT_EQ(caveats(), std::vector<std::string>{});
  // The second record has only eid, so the rest of its line is padded with blanks to the same
  // width as the first.
  EXPECT_EQ(readFile(path("data.raw")),
            "1000001 Ada Byron 05Jan2010 05Jan2010 09:05:30 1.125        80           1 0 1234 \n"
            "7" + std::string(81, ' ') + "\n");
  // eid's maximum of 1000001 is above int's 32740, so it is long, and width 7 gives %8f; n_9_0_0
  // holds 1234, which is int.
  EXPECT_EQ(dictionary(),
            "dictionary {\n"
            "long\tn_eid\t%8f\t\"Encoded anonymised participant ID\"\n"
            "str10\ts_2_0_0\t%10s\t\"Name\"\n"
            "str10\ts_3_0_0\t%10s\t\"Date\"\n"
            "str19\ts_4_0_0\t%19s\n"
            "double\tn_5_0_0\t%13f\t\"Height\"\n"
            "double\tn_6_0_0\t%13f\n"
            "byte\tn_7_0_0\t%2f\t\"Sex\"\n"
            "byte\tn_8_0_0\t%2f\n"
            "int\tn_9_0_0\t%5f\n"
            "}\n");
  std::string text = commands();
  const std::string opening =
      "/* Stata program data.do created " + Kez2Output::todayText() + " by kez2sta ";
  ASSERT_EQ(text.rfind(opening, 0), 0u) << text;
  // m_0100 is defined once even though columns 7 and 8 both use it; s_4_0_0 has no label, so
  // ts_4_0_0 gets no label variable line.
  EXPECT_EQ(text.substr(text.find(" */\n")),
            " */\n"
            "clear all\n"
            "label define m_0100 0 \"Female\" 1 \"Male\"\n"
            "label define m_12345 3 \"Three\"\n"
            "\n"
            "cd `\"" + workingDirectory() + "/\"'\n"
            "infile using `\"data.dct\"', using(`\"data.raw\"')\n"
            "gen double ts_3_0_0 = date(s_3_0_0,\"DMY\")\n"
            "format ts_3_0_0 %td\n"
            "drop s_3_0_0\n"
            "label variable ts_3_0_0 \"Date\"\n"
            "gen double ts_4_0_0 = Clock(s_4_0_0,\"DMY hms\")\n"
            "format ts_4_0_0 %tC\n"
            "drop s_4_0_0\n"
            "format %13.3f n_5_0_0\n"
            "label values n_7_0_0 m_0100\n"
            "label values n_8_0_0 m_0100\n"
            "label values n_9_0_0 m_12345\n");
}

// Columns whose names come out alike are told apart by a suffix on the
// later one, within Stata's 32 characters, and so are the new variables of
// their dates, which are one character longer; a caveat names both columns.
TEST_F(StataConversionThreadedTest, EveryVariableHasANameOfItsOwn) {
  // With a 30-character name, s_ makes exactly 32 characters, while the date name ts_ makes 33 and
  // is cut to ts_ followed by x29.
  const std::string x30(30, 'x');
  EXPECT_EQ(convert({{"eid", 11}, {"53-0.0", 51}, {"53_0_0", 51}, {"a-0.0", 11}, {"A-0.0", 11},
                     {x30, 61}, {x30.substr(1) + "y", 61}},
                    {"[7&i#c0=1&d#c1=2010-01-05&d#c2=2011-02-06&i#c3=3&i#c4=4"
                     "&t#c5=2010-01-05T09:05:30&t#c6=2011-02-06T10:06:31]"}),
            "");
  const std::string x29 = x30.substr(1);
  // 53-0.0 and 53_0_0 both map to s_53_0_0, so the later column gets _2; n_a_0_0 and n_A_0_0 stay
  // apart because case tells them apart.
  EXPECT_EQ(dictionary(),
            "dictionary {\n"
            "byte\tn_eid\t%2f\t\"Encoded anonymised participant ID\"\n"
            "str10\ts_53_0_0\t%10s\n"
            "str10\ts_53_0_0_2\t%10s\n"
            "byte\tn_a_0_0\t%2f\n"
            "byte\tn_A_0_0\t%2f\n"
            "str19\ts_" + x30 + "\t%19s\n"
            "str19\ts_" + x29 + "y\t%19s\n"
            "}\n");
  const std::string text = commands();
  // The second date's cut name would equal the first one's, so it becomes ts_ plus 27 x's plus _2,
  // which is 3 + 27 + 2 = 32 characters.
  for (const std::string& made : std::vector<std::string>{
           "gen double ts_53_0_0 = date(s_53_0_0,", "gen double ts_53_0_0_2 = date(s_53_0_0_2,",
        "gen double ts_" + x29 + " = Clock(s_" + x30 + ",",
        "gen double ts_" + x29.substr(0, 27) + "_2 = Clock(s_" + x29 + "y,"}) {
    EXPECT_NE(text.find("\n" + made), std::string::npos) << made << "\n" << text;
  }
  EXPECT_EQ(caveats(),
            (std::vector<std::string>{
                "column 53_0_0: renamed s_53_0_0_2, its name s_53_0_0 is taken by column 53-0.0",
                "column " + x29 + "y: renamed ts_" + x29.substr(0, 27) + "_2, its name ts_" + x29 +
                    " is taken by column " + x30}));
}

// 239 characters give a slot of 240, which fits; 240 characters give 241, so column 3 is dropped;
// types 101 and 201 cannot be converted, and column 6 never has a value.
TEST_F(StataConversionThreadedTest, ColumnsTooWideOrWithoutDataOrOfOtherTypesAreLeftOut) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}, {"3-0.0", 41}, {"4-0.0", 101}, {"5-0.0", 201},
                     {"6-0.0", 11}},
                    {"[3&i#c0=1&s#c1=" + std::string(239, 'x') + "&s#c2=" + std::string(240, 'y') +
                     "]",
                     "[3&i#c0=2&s#c3=curve&o#c4=AAEC]"}),
            "");
  EXPECT_EQ(caveats(), (std::vector<std::string>{
                           "s_4_0_0: data cannot be converted", "s_5_0_0: data cannot be converted",
                           "s_3_0_0: column too wide for STATA", "n_6_0_0: does not contain data"}));
  EXPECT_EQ(dictionary(),
            "dictionary {\nbyte\tn_eid\t%2f\t\"Encoded anonymised participant ID\"\n"
            "str240\ts_2_0_0\t%240s\n}\n");
  // Record 2 has no text in s_2_0_0, so its slot is 240 blanks.
  EXPECT_EQ(readFile(path("data.raw")),
            "1 " + std::string(239, 'x') + " \n2 " + std::string(240, ' ') + "\n");
}

// With no records every column lacks data, so the formatter is never started and none of the three
// files is created.
TEST_F(StataConversionTest, ADatasetWithoutRecordsWritesNothing) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}}, {}), "Not ready to start");
  EXPECT_EQ(caveats(), (std::vector<std::string>{"n_eid: does not contain data",
                                                 "s_2_0_0: does not contain data"}));
  for (const char* name : {"data.raw", "data.dct", "data.do"}) EXPECT_FALSE(fileExists(path(name)));
}

TEST_F(StataConversionThreadedTest, ValueLabelsForWholeNumberCodingsOfOneTo23Members) {
  std::string encoding = encodingFile(
      {levelsCoding(23), levelsCoding(24), codingText(19, {{"s#va=C34", "Lung"}}),
       codingText(90, {{"i#va=1", "Previous"}, {"i#va=-1", "Prefer+not"}, {"i#va=1", "Current"}}),
       codingText(91, {{"i#va=2", "Two"}, {"r#va=2.5", "Half"}}),
       codingText(92, {{"s#va=1%3Brun%3B", "Injected"}})});
  EXPECT_EQ(convert({{"eid", 11},
                     {"2-0.0", 21, 11, 123},
                     {"3-0.0", 21, 11, 124},
                     {"4-0.0", 21, 41, 19},
                     {"5-0.0", 21, 11, 90},
                     {"6-0.0", 21, 11, 91},
                     {"7-0.0", 22, 11, 91},
                     {"8-0.0", 21, 11, 92},
                     {"9-0.0", 22, 11, 123}},
                    {"[9&i#c0=1&i#c1=22&i#c2=23&s#c3=C34&i#c4=-1&i#c5=2&i#c6=2&i#c7=1&i#c8=0]"},
                    encoding),
            "");
  std::string text = commands();
  // 23 members is kMostLabelledMembers, so m_0123 is defined; m_0124, with one member more, is
  // left out.
  EXPECT_NE(text.find("\nlabel define m_0123 0 \"L0\" 1 \"L1\""), std::string::npos) << text;
  EXPECT_NE(text.find(" 22 \"L22\"\nlabel define m_0090 1 \"Current\" -1 \"Prefer not\"\n\ncd "),
            std::string::npos)
      << text;
  // Columns 2 and 9 share m_0123, yet it is defined only once, because writeValueLabel returns for
  // a coding it has already named.
  EXPECT_EQ(text.find("label define m_0123", text.find("label define m_0123") + 1),
            std::string::npos);
  for (const char* absent : {"m_0124", "m_0019", "m_0091", "m_0092", "Lung", "Half", "Injected"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("\nlabel values n_2_0_0 m_0123\nlabel values n_5_0_0 m_0090\n"
                      "label values n_9_0_0 m_0123\n"),
            std::string::npos)
      << text;
  // Coding 91 serves two columns but gives one caveat, because refused_codings_ stops the second
  // attempt.
  EXPECT_EQ(caveats(), (std::vector<std::string>{
                           "coding 91: code \"2.5\" is not a whole number, no value labels for its "
                           "columns",
                           "coding 92: code \"1;run;\" is not a whole number, no value labels for "
                           "its columns"}));
  // A refused coding is only a caveat, so the conversion stays valid.
  EXPECT_TRUE(converter_.isValid());
}

// Labels and meanings lose what could end their quotes or open a macro,
// in the dictionary and the do-file alike; ampersands stay.
TEST_F(StataConversionThreadedTest, TextsThatReachTheDoFileExpandNoMacro) {
  // The text mixes quotes, an apostrophe, a backquote, $HOME, ${x}, a lone $, a tab, an ampersand
  // and a trailing backslash.
  const std::string hostile = "Says \"yes\" & it's $HOME ${x} `pwd' $ 5\tend\\";
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9, hostile}, {"3-0.0", 51, 0, 0, hostile}},
                    {"[3&i#c0=1&i#c1=1&d#c2=2010-01-05]"},
                    encodingFile({codingText(9, {{"i#va=1", "x"}})})),
            "");
  // Quotes, the apostrophe and the backquote are dropped, a $ before a name or { gets a blank
  // after it, the tab becomes a blank, and & and the backslash stay.
  const std::string safe = "Says yes & its $ HOME $ {x} pwd $ 5 end\\";
  EXPECT_NE(dictionary().find("byte\tn_2_0_0\t%2f\t\"" + safe + "\"\n"), std::string::npos)
      << dictionary();
  EXPECT_NE(dictionary().find("str10\ts_3_0_0\t%10s\t\"" + safe + "\"\n"), std::string::npos);
  EXPECT_NE(commands().find("\nlabel variable ts_3_0_0 \"" + safe + "\"\n"), std::string::npos)
      << commands();
}

TEST_F(StataConversionTest, MeaningsThatReachTheDoFileExpandNoMacro) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9}}, {"[2&i#c0=1&i#c1=1]"},
                    encodingFile({codingText(
                        9, {{"i#va=1", "a+%22b%22+it%27s+%24HOME+%60pwd%27+%24%7Bx%7D+%26"}})})),
            "");
  // The meaning is stored encoded in the encoding file; the expected line shows that its quotes
  // and backquote are gone and that each $ is set apart.
  EXPECT_NE(commands().find("\nlabel define m_0009 1 \"a b its $ HOME pwd $ {x} &\"\n"),
            std::string::npos)
      << commands();
}

// The cd and infile lines quote their paths so that no quote, "$" or "`"
// in them ends the text or expands a macro.
TEST_F(StataConversionTest, PathsAreInCompoundQuotes) {
  const std::string odd = "it's \"$x\" `y'";
  // The directory name itself holds an apostrophe, quotes, $ and a backquote, so both the cd and
  // infile paths carry them.
  ASSERT_EQ(mkdir(path(odd).c_str(), 0700), 0);
  EXPECT_EQ(convert({{"eid", 11}}, {"[1&i#c0=1]"}, "", path(odd + "/out")), "");
  std::string text = readFile(path(odd + "/out.do"));
  // Inside compound quotes only $ and the backquote need a backslash; the apostrophe and the
  // quotes stay as they are.
  const std::string escaped = "it's \"\\$x\" \\`y'";
  EXPECT_NE(text.find("\ninfile using `\"" + dir_ + "/" + escaped + "/out.dct\"', using(`\"" +
                      dir_ + "/" + escaped + "/out.raw\"')\n"),
            std::string::npos)
      << text;
}

// A value longer than its slot fails the data pass; the dictionary and the
// do-file are not written, and no file is left.
TEST_F(StataConversionTest, AFailedDataPassLeavesNoFile) {
  // A text in an integer column that is wider than the slot fails the data pass; the error names
  // record 1 and n_2_0_0.
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 11}}, {"[2&i#c0=1&s#c1=longer+than+eight]"}),
            "Error writing 1[n_2_0_0]");
  // The outputs were only staged, so the failure discards them and no final name is created.
  for (const char* name : {"data.raw", "data.dct", "data.do"}) EXPECT_FALSE(fileExists(path(name)));
}

TEST_F(StataConversionTest, TheInputIsNeverReplaced) {
  // The output base makes the data file name equal the dataset being read, so create refuses it
  // and appends kReplacesInput.
  EXPECT_EQ(convertOneRecord(converter_, "data.raw"),
            "FAILURE, unable to create data.raw: it would replace a file that this run reads;"
            " choose another output name with -o");
  // The refusal comes before any write, so the input keeps its contents and the run never reaches
  // the dictionary.
  EXPECT_EQ(readFile(path("data.raw")), kez2test::oneRecordDataset());
  EXPECT_FALSE(fileExists(path("data.dct")));
}

}  // namespace
