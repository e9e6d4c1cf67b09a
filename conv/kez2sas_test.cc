// The SAS format: its names and formats, the layout of the program, and
// whole conversions of small datasets: which columns reach the files, the
// value labels, the texts and paths inside the program, and what a failed
// step leaves.
#include "kez2sas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2base_testing.h"
#include "kez2sas_formatter.h"
#include "kez2staged.h"
#include "kez2writer_testing.h"

using kez2test::codingText;
using kez2test::datasetText;
using kez2test::encodingFile;
using kez2test::fileExists;
using kez2test::levelsCoding;
using kez2test::oneRecordDataset;
using kez2test::readFile;
using kez2test::TestColumn;
using kez2test::writeFile;

namespace {

// Each case traces the base-25 digits. 625 is 25 squared, so its third digit is 1 ('b') and the
// others are 0 ('z'), giving zzbzzz. 244140625 is 25 to the sixth power and needs a seventh digit,
// so the six digits kept are all zero and the tag wraps to zzzzzz.
TEST(SasFormatterTest, RunTagsAreTheTimeInBase25) {
  struct Case {
    long long seconds;
    const char* tag;
  } cases[] = {{0, "zzzzzz"},         {1, "bzzzzz"},           {24, "yzzzzz"},
               {25, "zbzzzz"},        {624, "yyzzzz"},         {625, "zzbzzz"},
               {244140624, "yyyyyy"}, {244140625, "zzzzzz"},   {1700000000, "zzzzcy"},
               {2147483647, "wuxnwt"}};
  for (const Case& c : cases) {
    EXPECT_EQ(SasFormatter::makeInstanceName(static_cast<std::time_t>(c.seconds)), c.tag)
        << c.seconds;
  }
  // The clock's tag can never hold 'a': a digit 0 is written as 'z', and 1 to 24 as 'b' to 'y'.
  std::string now = SasFormatter::makeInstanceName();
  EXPECT_EQ(now.size(), 6u);
  EXPECT_EQ(now.find_first_not_of("bcdefghijklmnopqrstuvwxyz"), std::string::npos) << now;
}

// 100 is 3 times 26 plus 22, so its digits, least significant first, are 'w' and 'd', padded with
// 'a' to mwda. 17576 is 26 cubed and needs four letters, so it gets no padding.
TEST(SasFormatterTest, FormatNamesAreTheCodingIdInBase26) {
  struct Case {
    int id;
    const char* name;
  } cases[] = {{1, "mbaa"},    {25, "mzaa"},     {26, "maba"},
               {100, "mwda"},  {1001, "mnmb"},   {17576, "maaab"},
               {2147483647, "mxysityg"}};
  for (const Case& c : cases) EXPECT_EQ(SasFormatter::formatName(c.id), c.name) << c.id;
}

// The informat's slot is the width plus one for the separating blank, so width 12 gives 13. A
// number gets a display format only as type 31 with decimals, where 12 and 3 give 13.3. Types 11
// and 901, and type 21 or 22 with bty 11 or 31, read as numbers; type 21 with bty 41 reads as text
// ($6.).
TEST(SasFormatterTest, InformatsAndDisplayFormatsByTypeAndWidth) {
  struct Case {
    int type, bty;
    uint64_t width, decimals;
    const char* informat;
    const char* display;
  } cases[] = {
      {11, 0, 7, 0, "8.", ""},
      {901, 0, 3, 0, "4.", ""},
      {21, 11, 1, 0, "2.", ""},
      {22, 31, 5, 2, "6.", ""},
      {21, 41, 5, 0, "$6.", ""},
      {31, 0, 12, 3, "13.", " 13.3"},
      {31, 0, 12, 0, "13.", ""},
      {31, 0, 16, 6, "17.", " 17.6"},
      {51, 0, 9, 0, "date10.", " date9."},
      {61, 0, 18, 0, "datetime19.", " datetime18."},
      {41, 0, 1, 0, "$2.", ""},
      {41, 0, 159, 0, "$160.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.informat);
    Kez2Field field("c1", "x", "", c.type, c.bty, 0, 1, c.width);
    field.decimals = c.decimals;
    EXPECT_EQ(SasFormatter::inputFormat(field), c.informat);
    EXPECT_EQ(SasFormatter::displayFormat(field), c.display);
  }
}

// Each statement's words end within 80 characters of their line; a word
// that does not fit starts a line with a tab, however long it is.
TEST(SasFormatterTest, StatementsWrapBeforeTheEightiethColumn) {
  TestTempDir scratch("kez2sas");
  Kez2OutputSet outputs;
  {
    SasFormatter formatter(scratch.path("out"), outputs);
    formatter.createFile(".sas");
    formatter.writeStatement("input");
    // Each of the thirty names is eight characters long, and a blank and a name add 9. So "
    // input" (7 characters) with eight names makes 79, and the ninth name wraps. A tabbed line
    // holds eight names (72 characters), and the fourth line takes the remaining six.
    for (int i = 0; i < 30; ++i) formatter.writeMore("n_" + std::to_string(100000 + i));
    // A word longer than a whole line still goes alone on a new line. "last" then wraps after it,
    // because the limit counts from where that long word's line began.
    formatter.writeMore(std::string(100, 'w'));
    formatter.writeMore("last");
    formatter.writeStatement("label");
    formatter.writeMore(std::string(74, 'y'));  // "  label " and 74: 81 characters
  }
  ASSERT_EQ(outputs.publishAll(), "");
  std::string text = readFile(scratch.path("out.sas"));
  std::vector<std::string> lines;
  // The split keeps the piece after the last newline. The first statement's leading newline
  // therefore yields an empty first line, and nine lines in all.
  for (size_t start = 0, end; start <= text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 9u) << text;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].substr(0, 16), "  input n_100000");
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    // Another word would not have fitted (the fourth line is followed by
    // the long one).
    if (i < 4) {
      EXPECT_GT(lines[i].size() + 9, 80u) << lines[i];
    }
    if (i > 1) {
      EXPECT_EQ(lines[i][0], '\t');
    }
  }
  EXPECT_EQ(lines[5], "\t" + std::string(100, 'w'));
  EXPECT_EQ(lines[6], "\tlast");
  EXPECT_EQ(lines[7], "  label");
  EXPECT_EQ(lines[8], "\t" + std::string(74, 'y'));
}

// A KEZ2SAS whose input the tests open and whose counts they can change.
class OpenSas : public KEZ2SAS {
 public:
  OpenSas() { setMessageCallback(kez2test::collectMessage); }
  ~OpenSas() override {
    if (input_file != nullptr) std::fclose(input_file);
  }
  bool readHeader(const std::string& path) {
    input_file = std::fopen(path.c_str(), "r");
    // initHead's printed output is captured and dropped, so it stays out of the test log; a file
    // that cannot be opened counts as rejected.
    testing::internal::CaptureStdout();
    std::string rejected = input_file == nullptr ? "no input" : initHead();
    testing::internal::GetCapturedStdout();
    return rejected.empty();
  }
  // Leaving input_file null keeps the destructor from closing it again, and leaves the converter
  // with no input to rewind.
  void closeInput() {
    std::fclose(input_file);
    input_file = nullptr;
  }
  using KEZ2BASE::num_cols;
  using KEZ2BASE::outputs;
};

class SasConversionTest : public kez2test::FormatConversionTest<KEZ2SAS> {
 protected:
  std::string program() const { return readFile(path("data.sas")); }
};

// The widths are 7, 9 and 9 (1000001, Ada Byron, 05Jan2010), so the slots are 8, 10 and 10. Each
// line is therefore 28 characters padded with blanks, and LRECL is 28 plus 6, which is 34.
TEST_F(SasConversionTest, LinesHaveTheRecordLengthAndTheProgramReadsThem) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41, 0, 0, "Name"}, {"3-0.0", 51}},
                    {"[3&i#c0=1000001&s#c1=Ada+Byron&d#c2=2010-01-05]", "[1&i#c0=7]"}),
            "");
  EXPECT_EQ(readFile(path("data.sd2")),
            "1000001 Ada Byron 05Jan2010 \n"
            "7                           \n");
  std::string text = program();
  EXPECT_NE(text.find(" RECFM=V LRECL=34;\n  input n_eid 8. s_2_0_0 $10. s_3_0_0 date10.;\nrun;\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  format s_3_0_0 date9.;"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  label n_eid=\"Encoded anonymised participant ID\" s_2_0_0=\"Name\";"
                      "\nrun;\n"),
            std::string::npos)
      << text;
  // The header comment names the program file; the tag names the file
  // reference and both data sets.
  EXPECT_EQ(text.rfind("/* SAS program data.sas created " + Kez2Output::todayText() + " by kez2sas ",
                       0),
            0u)
      << text;
  // Adding 10 skips "filename f" and leaves the six-letter run tag.
  size_t tag = text.find("filename f") + 10;
  std::string run = text.substr(tag, 6);
  EXPECT_NE(text.find("\ndata raw_" + run + ";\n  infile f" + run + " "), std::string::npos);
  EXPECT_NE(text.find("\ndata labelled_" + run + ";\n  set raw_" + run + ";"), std::string::npos);
  EXPECT_EQ(caveats(), std::vector<std::string>{});
}

// Widths 7 and 9 make slots of 8 and 10, a record length of 18, and an LRECL of 24.
TEST_F(SasConversionTest, TwoFieldsOfWidthsSevenAndNine) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}}, {"[2&i#c0=1234567&s#c1=ninechars]"}), "");
  EXPECT_EQ(readFile(path("data.sd2")), "1234567 ninechars \n");
  EXPECT_NE(program().find(" LRECL=24;"), std::string::npos);
}

// Cases whose input is long enough to be read ahead on worker threads.
using SasConversionThreadedTest = SasConversionTest;

// Types 101, 201 and 999 cannot be converted. 3-0.0 holds 160 characters, a slot of 161 beyond the
// 160 SAS reads, while 2-0.0's 159 just fits as $160. 6-0.0 is never filled. The caveats come in
// that order: unconvertible types, then too wide, then without data.
TEST_F(SasConversionThreadedTest, ColumnsTooWideOrWithoutDataOrOfOtherTypesAreLeftOut) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}, {"3-0.0", 41}, {"4-0.0", 101}, {"5-0.0", 201},
                     {"6-0.0", 11}, {"7-0.0", 999}},
                    {"[3&i#c0=1&s#c1=" + std::string(159, 'x') + "&s#c2=" + std::string(160, 'y') +
                     "]",
                     "[3&i#c0=2&s#c3=curve&o#c4=AAEC]"}),
            "");
  EXPECT_EQ(caveats(), (std::vector<std::string>{
                           "s_4_0_0: data cannot be converted", "s_5_0_0: data cannot be converted",
                           "s_7_0_0: data cannot be converted", "s_3_0_0: column too wide for SAS",
                           "n_6_0_0: does not contain data"}));
  EXPECT_NE(program().find("input n_eid 2. s_2_0_0 $160.;"), std::string::npos) << program();
  // The second record has no value for 2-0.0, so its slot is 160 blanks, and no y from the dropped
  // column reaches the file.
  EXPECT_EQ(readFile(path("data.sd2")),
            "1 " + std::string(159, 'x') + " \n2 " + std::string(160, ' ') + "\n");
}

// With no record, every column is without data, so nothing is ready to start and neither file is
// created.
TEST_F(SasConversionTest, ADatasetWithoutRecordsWritesNothing) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}}, {}), "Not ready to start");
  EXPECT_EQ(caveats(), (std::vector<std::string>{"n_eid: does not contain data",
                                                 "s_2_0_0: does not contain data"}));
  EXPECT_FALSE(fileExists(path("data.sd2")));
  EXPECT_FALSE(fileExists(path("data.sas")));
}

// Coding 123 (4 times 26 plus 19, so mtea) has 23 members and gets a label, while 124 with 24
// members would be muea and gets none. Column 6-0.0 is text, so coding 19 is never read and its
// code C34 raises no caveat. Coding 90 drops "1;run;" with a caveat and keeps -3 and 2.5.
TEST_F(SasConversionThreadedTest, ValueLabelsForNumericCodingsOfOneTo23Members) {
  std::string encoding = encodingFile(
      {codingText(9, {{"i#va=0", "Female"}, {"i#va=1", "Male"}}), levelsCoding(23), levelsCoding(24),
       codingText(19, {{"s#va=C34", "Lung"}}),
       codingText(90, {{"i#va=-3", "Prefer+not"}, {"s#va=1%3Brun%3B", "Injected"}, {"r#va=2.5", "Half"}})});
  EXPECT_EQ(convert({{"eid", 11},
                     {"2-0.0", 21, 11, 9},
                     {"3-0.0", 21, 11, 9},
                     {"4-0.0", 21, 11, 123},
                     {"5-0.0", 21, 11, 124},
                     {"6-0.0", 21, 41, 19},
                     {"7-0.0", 22, 11, 90},
                     {"8-0.0", 31}},
                    {"[8&i#c0=1&i#c1=0&i#c2=1&i#c3=22&i#c4=23&s#c5=C34&i#c6=-3&r#c7=80]"},
                    encoding),
            "");
  std::string text = program();
  EXPECT_NE(text.find("proc format;\n  value mjaa 0=\"Female\" 1=\"Male\";\n  value mtea 0=\"L0\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" 22=\"L22\";\n  value mmda -3=\"Prefer not\" 2.5=\"Half\";\nrun;\n"),
            std::string::npos)
      << text;
  // Columns 2-0.0 and 3-0.0 share coding 9, but its value statement is written once, because the
  // formatter remembers each coding it has named.
  EXPECT_EQ(text.find("value mjaa", text.find("value mjaa") + 1), std::string::npos);
  EXPECT_EQ(text.find("value muea"), std::string::npos);  // 24 members: no value label
  EXPECT_EQ(text.find("Lung"), std::string::npos);        // text codes: no value label
  EXPECT_EQ(text.find("Injected"), std::string::npos);
  // 5-0.0's coding got no label and 6-0.0 is text, so neither is listed. 8-0.0 is type 31 without
  // decimals, so it has no display format either.
  EXPECT_NE(text.find("\n  format n_2_0_0 mjaa. n_3_0_0 mjaa. n_4_0_0 mtea. n_7_0_0 mmda.;"),
            std::string::npos)
      << text;
  EXPECT_EQ(caveats(), std::vector<std::string>{
                           "coding 90: code \"1;run;\" is not a number, left out of its value label"});
  EXPECT_TRUE(converter_.isValid());
}

// proc format refuses a value given twice, and numbers that read as one
// value are one: each keeps its first place with the meaning given last.
TEST_F(SasConversionTest, AValueGivenTwiceIsOneEntryWithItsLastMeaning) {
  std::string encoding = encodingFile(
      {codingText(9, {{"i#va=0", "F"}, {"i#va=1", "M"}, {"i#va=1", "Male"}}),
       codingText(8, {{"s#va=007", "seven"}, {"i#va=7", "Seven+again"}, {"s#va=-0", "mz"},
                      {"i#va=0", "zero"}, {"s#va=7.0", "Seven+at+last"}, {"s#va=%2B1e1", "ten"},
                      {"i#va=10", "Ten"}, {"s#va=0.5", "half"}, {"s#va=.5", "Half"}})});
  // Coding 8 is named miaa. 007, 7 and 7.0 are one value, so the entry keeps the first code, 007,
  // with the last meaning; likewise -0 goes with 0, +1e1 with 10, and 0.5 with .5. Coding 9's
  // repeated 1 keeps its place after 0 and takes the meaning Male.
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9}, {"3-0.0", 21, 11, 8}},
                    {"[3&i#c0=1&i#c1=1&i#c2=7]"}, encoding),
            "");
  EXPECT_NE(program().find("proc format;\n  value mjaa 0=\"F\" 1=\"Male\";\n"
                           "  value miaa 007=\"Seven at last\" -0=\"zero\" +1e1=\"Ten\""
                           " 0.5=\"Half\";\nrun;\n"),
            std::string::npos)
      << program();
  EXPECT_EQ(caveats(), std::vector<std::string>{});
}

// A value label is a numeric format: a column whose codes are texts, a date
// or a date-time sharing the coding of a numeric column does not take it,
// and the dates keep their display formats.
TEST_F(SasConversionThreadedTest, OnlyANumericColumnTakesItsCodingsFormat) {
  // Coding 9 is shared by numeric columns 2-0.0 and 6-0.0 (type 22 with bty 11), a text column, a
  // date and a date-time. The text column appears in no format statement.
  EXPECT_EQ(convert({{"eid", 11},
                     {"2-0.0", 21, 11, 9},
                     {"3-0.0", 21, 41, 9},
                     {"4-0.0", 51, 0, 9},
                     {"5-0.0", 61, 0, 9},
                     {"6-0.0", 22, 11, 9}},
                    {"[6&i#c0=1&i#c1=0&s#c2=1&d#c3=2010-01-05&t#c4=2010-01-05T09:05:30&i#c5=1]"},
                    encodingFile({codingText(9, {{"i#va=0", "No"}, {"i#va=1", "Yes"}})})),
            "");
  EXPECT_NE(program().find("\n  format n_2_0_0 mjaa. s_4_0_0 date9. s_5_0_0 datetime18."
                           " n_6_0_0 mjaa.;"),
            std::string::npos)
      << program();
}

// Names that SAS takes for one (made alike from different columns, or alike
// but for case, or alike in their first 32 characters) are told apart by a
// suffix on the later column, within 32 characters; a caveat names both.
TEST_F(SasConversionThreadedTest, EveryVariableHasANameOfItsOwn) {
  const std::string x40(40, 'x');
  EXPECT_EQ(convert({{"eid", 11}, {"7-0.0", 11}, {"7_0_0", 11}, {"a-0.0", 11}, {"A-0.0", 11},
                     {x40 + "1", 11}, {x40 + "2", 11}},
                    {"[7&i#c0=1&i#c1=2&i#c2=3&i#c3=4&i#c4=5&i#c5=6&i#c6=7]"}),
            "");
  // Each long name is "n_" plus 41 characters, cut to 32. The two are alike in those 32, so the
  // second keeps 30 of them and adds "_2". The 32-character name does not fit on the first line
  // and starts a tabbed one.
  const std::string cut = "n_" + x40.substr(0, 30);
  EXPECT_NE(program().find("\n  input n_eid 2. n_7_0_0 2. n_7_0_0_2 2. n_a_0_0 2. "
                           "n_A_0_0_2 2.\n\t" + cut + " 2. " + cut.substr(0, 30) + "_2 2.;\n"),
            std::string::npos)
      << program();
  // Every value is one digit, so each slot is 2 characters.
  EXPECT_EQ(readFile(path("data.sd2")), "1 2 3 4 5 6 7 \n");
  EXPECT_EQ(caveats(),
            (std::vector<std::string>{
                "column 7_0_0: renamed n_7_0_0_2, its name n_7_0_0 is taken by column 7-0.0",
                "column A-0.0: renamed n_A_0_0_2, its name n_A_0_0 is taken by column a-0.0",
                "column " + x40 + "2: renamed " + cut.substr(0, 30) + "_2, its name " + cut +
                    " is taken by column " + x40 + "1"}));
}

TEST_F(SasConversionTest, ACodingTheEncodingFileLacksIsATreeError) {
  // The column refers to coding 9, but the encoding file holds only coding 8. The converter
  // becomes invalid although the result text is empty.
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9}}, {"[2&i#c0=1&i#c1=0]"},
                    encodingFile({codingText(8, {{"i#va=0", "No"}})})),
            "");
  EXPECT_FALSE(converter_.isValid());
  EXPECT_NE(printed_.find("\nRosetta error: ROSETTA Error: "), std::string::npos) << printed_;
  // An invalid run publishes nothing.
  EXPECT_FALSE(fileExists(path("data.sas")));
}

TEST_F(SasConversionTest, WithoutAnEncodingFileNoValueLabels) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9}}, {"[2&i#c0=1&i#c1=0]"}), "");
  EXPECT_TRUE(converter_.isValid());
  // The proc format block is still written, with no value statement inside it.
  EXPECT_NE(program().find("proc format;\nrun;\n"), std::string::npos) << program();
}

// Labels lose what could end their quotes or reach the macro processor;
// a comment cannot be closed by the program's name.
TEST_F(SasConversionTest, TextsThatReachTheProgramCannotChangeIt) {
  ASSERT_EQ(mkdir(path("a*").c_str(), 0700), 0);
  EXPECT_EQ(convert({{"eid", 11},
                     {"2-0.0", 41, 0, 0, "Says \"yes\"\t& more  %sysexec(rm) 50% it's */ end\\"}},
                    {"[2&i#c0=1&s#c1=x]"}, "", path("a*/b")),
            "");
  std::string text = readFile(path("a*/b.sas"));
  EXPECT_NE(text.find(" s_2_0_0=\"Says yes more % sysexec(rm) 50% its */ end\\\";"),
            std::string::npos)
      << text;
  // In the header comment the name reads "a* /b.sas", so it cannot close the comment.
  EXPECT_EQ(text.rfind("/* SAS program " + dir_ + "/a* /b.sas created ", 0), 0u) << text;
}

TEST_F(SasConversionTest, TheDataFileIsNamedByItsFullPathInAQuotedLiteral) {
  ASSERT_EQ(mkdir(path("it's here").c_str(), 0700), 0);
  EXPECT_EQ(convert({{"eid", 11}}, {"[1&i#c0=1]"}, "", path("it's here/out")), "");
  std::string text = readFile(path("it's here/out.sas"));
  // The apostrophe in "it's here" is doubled inside the single-quoted literal.
  EXPECT_NE(text.find(" '" + dir_ + "/it''s here/out.sd2';\n"), std::string::npos) << text;

  // A relative base: after the working directory.
  KEZ2SAS again;
  // The relative base "rel" is named in the program as an absolute path, after the working
  // directory.
  EXPECT_EQ(convertOneRecord(again, "data.tab", "rel"), "");
  const std::string here = kez2test::workingDirectory();
  EXPECT_NE(readFile(path("rel.sas")).find(" '" + here + "/rel.sd2';\n"), std::string::npos);
}

// A value longer than its slot (here an integer column holding a text the
// measuring pass could not size) fails the data pass; the record is deleted
// all the same, and no file is left.
TEST_F(SasConversionTest, AFailedDataPassLeavesNoFile) {
  // Column 2-0.0 is type 11 but holds a 17-character text, "longer than eight".
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 11}}, {"[2&i#c0=1&s#c1=longer+than+eight]"}),
            "Error writing 1[n_2_0_0]");
  EXPECT_FALSE(fileExists(path("data.sd2")));
  EXPECT_FALSE(fileExists(path("data.sas")));
}

TEST_F(SasConversionTest, TheInputIsNeverReplaced) {
  // The base "data" would make the program data.sas, the very file being read. The step refuses
  // before writing anything, and the input stays as it was.
  EXPECT_EQ(convertOneRecord(converter_, "data.sas"),
            "FAILURE, unable to create data.sas: it would replace a file that this run reads;"
            " choose another output name with -o");
  EXPECT_EQ(readFile(path("data.sas")), oneRecordDataset());
  EXPECT_FALSE(fileExists(path("data.sd2")));
}

TEST_F(SasConversionTest, ColumnCountsThatDisagreeAreRefused) {
  writeFile(path("data.tab"), datasetText({{"eid", 11}, {"2-0.0", 41}}, {"[1&i#c0=1]"}));
  // The header lists two columns, so a count of 1 or 3 disagrees with it; the convertible list
  // then holds 1 or 2 columns.
  for (int selected : {1, 3}) {
    SCOPED_TRACE(selected);
    OpenSas sas;
    ASSERT_TRUE(sas.readHeader(path("data.tab")));
    sas.num_cols = selected;
    sas.checkHeaders();
    EXPECT_FALSE(sas.isValid());
    EXPECT_EQ(sas.getLastError(), "incompatible column definitions");
    EXPECT_EQ(sas.getConvertible().size(), selected == 1 ? 1u : 2u);
  }
}

TEST_F(SasConversionTest, AnInputThatCannotBeReadAgain) {
  writeFile(path("data.tab"), oneRecordDataset());
  OpenSas sas;
  ASSERT_TRUE(sas.readHeader(path("data.tab")));
  sas.checkHeaders();
  // Closing the input after the headers are checked leaves the measuring pass unable to rewind it.
  sas.closeInput();
  SasFormatter formatter(path("data"), sas.outputs);
  EXPECT_EQ(sas.updateDictionary(formatter), "FAILURE, unable to re-read input file");
}

}  // namespace
