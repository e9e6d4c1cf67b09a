// The R format: column names, classes and string literals, and whole
// conversions of small datasets: the data file, the script's vectors,
// factors and dates, the texts and paths inside the script, and what a
// failed step leaves.
#include "kez2r.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2r_formatter.h"
#include "kez2writer_testing.h"

using kez2test::codingText;
using kez2test::encodingFile;
using kez2test::fileExists;
using kez2test::levelsCoding;
using kez2test::readFile;
using kez2test::TestColumn;

namespace {

TEST(RFormatterTest, ColumnNamesAndClasses) {
  struct Case {
    const char* nam;
    int type, bty;
    const char* name;
    const char* cls;
  } cases[] = {
      {"eid", 11, 0, "f.eid", "numeric"},
      {"31-0.0", 21, 11, "f.31.0.0", "numeric"},
      {"20002-1.3", 22, 0, "f.20002.1.3", "numeric"},
      {"40001-0.0", 21, 41, "f.40001.0.0", "character"},
      {"50-0.0", 31, 0, "f.50.0.0", "numeric"},
      {"22-0.0", 21, 31, "f.22.0.0", "numeric"},
      {"200-0.0", 901, 0, "f.200.0.0", "numeric"},
      {"a b\xc3\xa9", 41, 0, "f.a.b..", "character"},
      {"53-0.0", 51, 0, "f.53.0.0", "character"},
      {"54-0.0", 61, 0, "f.54.0.0", "character"},
      {"curve", 101, 0, "f.curve", "character"},
      {"blob", 201, 0, "f.blob", "character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nam);
    Kez2Field field("c1", c.nam, "", c.type, c.bty, 0, 0, 0);
    EXPECT_EQ(RFormatter::colName(field), c.name);
    EXPECT_EQ(std::string(RFormatter::colClass(field)), c.cls);
  }
}

TEST(RFormatterTest, StringLiteralsHoldEveryByte) {
  EXPECT_EQ(RFormatter::stringLiteral("/a b/it's/x.tab"), "\"/a b/it's/x.tab\"");
  EXPECT_EQ(RFormatter::stringLiteral("q\"b\\"), "\"q\\\"b\\\\\"");
  EXPECT_EQ(RFormatter::stringLiteral("caf\xc3\xa9\n1\x7f\xff"), "\"caf\\303\\251\\0121\\177\\377\"");
  EXPECT_EQ(RFormatter::stringLiteral(""), "\"\"");
}

// The dataset is data.dat: data.tab is an output.
class RConversionTest : public kez2test::FormatConversionTest<KEZ2R> {
 protected:
  RConversionTest() { input_ = "data.dat"; }
  std::string data() const { return readFile(path("data.tab")); }
  std::string script() const { return readFile(path("data.r")); }
  // The script after its comment line and the empty line.
  std::string scriptBody() const {
    std::string text = script();
    size_t end = text.find("\n\n");
    return end == std::string::npos ? text : text.substr(end + 2);
  }
  std::string readLine(const std::string& classes) const {
    return "bd <- read.table(\"" + kez2test::workingDirectory() +
           "/data.tab\", header=TRUE, sep=\"\\t\", na.strings=\" NA\", colClasses=c(" + classes +
           "))\n";
  }
};

// Cases whose input is long enough to be read ahead on worker threads.
using RConversionThreadedTest = RConversionTest;

TEST_F(RConversionThreadedTest, DataFileAndScript) {
  EXPECT_EQ(convert({{"eid", 11},
                     {"31-0.0", 21, 11, 9, "Sex"},
                     {"2-0.0", 41},
                     {"3-0.0", 51},
                     {"4-0.0", 61},
                     {"5-0.0", 31},
                     {"6-0.0", 201}},
                    {"[7&i#c0=1000001&i#c1=1&s#c2=It%27s+%22so%22+%09tab%5C&d#c3=2010-01-05"
                     "&t#c4=2010-01-05T12:34:56&r#c5=1e20&o#c6=AAEC]",
                     "[2&i#c0=2&s#c2=]", "[1&s#c2=NA]"},
                    encodingFile({codingText(9, {{"i#va=0", "Female"}, {"i#va=1", "Male"}})})),
            "");
  EXPECT_EQ(data(),
            "f.eid\tf.31.0.0\tf.2.0.0\tf.3.0.0\tf.4.0.0\tf.5.0.0\tf.6.0.0\n"
            "1000001\t1\t\"It's \"\"so\"\" tab\\\"\t2010-01-05\t2010-01-05 12:34:56\t1e+20\t"
            "\"AAEC\"\n"
            "2\t NA\t\"\"\t NA\t NA\t NA\t NA\n"
            " NA\t NA\t\"NA\"\t NA\t NA\t NA\t NA\n");
  std::string text = script();
  EXPECT_EQ(text.rfind("# R program data.tab created ", 0), 0u) << text;
  EXPECT_NE(text.find(" by kez2r "), std::string::npos);
  EXPECT_EQ(scriptBody(),
            readLine("\"numeric\",\"numeric\",\"character\",\"character\",\"character\","
                     "\"numeric\",\"character\"") +
                "lvl.0009 <- c(0,1)\n"
                "lbl.0009 <- c(\"Female\",\"Male\")\n"
                "bd$f.31.0.0 <- ordered(bd$f.31.0.0, levels=lvl.0009, labels=lbl.0009)\n"
                "bd$f.3.0.0 <- as.Date(bd$f.3.0.0)\n");
  EXPECT_EQ(caveats(), std::vector<std::string>{});
}

TEST_F(RConversionThreadedTest, LevelsAndLabelsOfCodings) {
  std::string encoding = encodingFile(
      {codingText(90, {{"i#va=1", "One"}, {"i#va=-1", "Minus+%22one%22"}, {"i#va=0", "Zero"},
                       {"i#va=1", "One+again"}}),
       levelsCoding(23), levelsCoding(24), codingText(7, {{"i#va=5", "Five"}}),
       codingText(8, {{"s#va=+3", "Three"}}), codingText(19, {{"s#va=C34", "Lung"}}),
       codingText(91, {{"i#va=2", "Two"}, {"r#va=2.5", "Half"}})});
  EXPECT_EQ(convert({{"eid", 21, 11, 90},
                     {"2-0.0", 11, 0, 7},
                     {"3-0.0", 21, 11, 90},
                     {"4-0.0", 22, 11, 90},
                     {"5-0.0", 21, 11, 123},
                     {"6-0.0", 21, 11, 124},
                     {"7-0.0", 21, 41, 19},
                     {"8-0.0", 21, 11, 91},
                     {"9-0.0", 22, 11, 91},
                     {"10-0.0", 21, 11, 8}},
                    {"[2&i#c0=1&i#c2=0]"}, encoding),
            "");
  EXPECT_EQ(scriptBody(),
            readLine("\"numeric\",\"numeric\",\"numeric\",\"numeric\",\"numeric\",\"numeric\","
                     "\"character\",\"numeric\",\"numeric\",\"numeric\"") +
                "lvl.0007 <- c(5)\n"
                "lbl.0007 <- c(\"Five\")\n"
                "lvl.0090 <- c(-1,0,1)\n"
                "lbl.0090 <- c(\"Minus \\\"one\\\"\",\"Zero\",\"One again\")\n"
                "bd$f.3.0.0 <- ordered(bd$f.3.0.0, levels=lvl.0090, labels=lbl.0090)\n"
                "bd$f.4.0.0 <- ordered(bd$f.4.0.0, levels=lvl.0090, labels=lbl.0090)\n"
                "lvl.0123 <- c(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22)\n"
                "lbl.0123 <- c(\"L0\",\"L1\",\"L2\",\"L3\",\"L4\",\"L5\",\"L6\",\"L7\",\"L8\","
                "\"L9\",\"L10\",\"L11\",\"L12\",\"L13\",\"L14\",\"L15\",\"L16\",\"L17\",\"L18\","
                "\"L19\",\"L20\",\"L21\",\"L22\")\n"
                "bd$f.5.0.0 <- ordered(bd$f.5.0.0, levels=lvl.0123, labels=lbl.0123)\n"
                "lvl.0008 <- c(3)\n"
                "lbl.0008 <- c(\"Three\")\n"
                "bd$f.10.0.0 <- ordered(bd$f.10.0.0, levels=lvl.0008, labels=lbl.0008)\n");
  EXPECT_EQ(caveats(), std::vector<std::string>{
                           "coding 91: code \"2.5\" is not a whole number, no factor for its columns"});
  EXPECT_TRUE(converter_.isValid());
}

// A coding the encoding file lacks is a tree error; the next column with
// it asks for it again.
TEST_F(RConversionTest, AFailedCodingIsTriedAgainByTheNextColumn) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 5}, {"3-0.0", 21, 11, 5}}, {"[1&i#c0=1]"},
                    encodingFile({codingText(9, {{"i#va=0", "No"}})})),
            "");
  EXPECT_FALSE(converter_.isValid());
  EXPECT_EQ(converter_.getNErrors(), 2);
  EXPECT_FALSE(fileExists(path("data.r")));  // an invalid run publishes nothing
}

// Texts in the script are cleaned and escaped as R string literals; the
// comment cannot be ended by the data file's name.
TEST_F(RConversionTest, MeaningsAndPathsInTheScript) {
  const std::string odd = "it's \"$x\"\\";
  ASSERT_EQ(mkdir(path(odd).c_str(), 0700), 0);
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 21, 11, 9}}, {"[2&i#c0=1&i#c1=1]"},
                    encodingFile({codingText(9, {{"i#va=1", "a%5C%22b%22+it%27s%0A%0Dx"}})}),
                    path(odd + "/out\nq()")),
            "");
  std::string text = readFile(path(odd + "/out\nq().r"));
  EXPECT_EQ(text.rfind("# R program " + dir_ + "/" + odd + "/out?q().tab created ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\nbd <- read.table(\"" + dir_ + "/it's \\\"$x\\\"\\\\/out\\012q().tab\", "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nlbl.0009 <- c(\"a\\\\\\\"b\\\" it\\'s x\")\n"), std::string::npos) << text;
}

// A column whose values are not all of its class's kind is read as texts
// and not converted, so that read.table cannot fail on it.
TEST_F(RConversionThreadedTest, AColumnOfMixedValuesIsReadAsTexts) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 11}, {"3-0.0", 51}, {"4-0.0", 21, 11, 9}},
                    {"[4&i#c0=1&s#c1=n%2Fa&s#c2=soon&s#c3=x]", "[3&i#c0=2&i#c1=5&d#c2=2010-01-05]"},
                    encodingFile({codingText(9, {{"i#va=0", "No"}})})),
            "");
  EXPECT_EQ(scriptBody(),
            readLine("\"numeric\",\"character\",\"character\",\"character\""));
  EXPECT_EQ(caveats(), (std::vector<std::string>{
                           "column 2-0.0: values of another type, read as texts in R",
                           "column 3-0.0: values of another type, read as texts in R",
                           "column 4-0.0: values of another type, read as texts in R"}));
}

// read.table would rename the later of two columns whose names come out
// alike, and the script's conversions would reach the earlier one: the
// later gets a suffix of its own, and a caveat names both columns.
TEST_F(RConversionTest, EveryColumnHasANameOfItsOwn) {
  EXPECT_EQ(convert({{"eid", 11}, {"7-0.0", 21, 11, 9}, {"7_0_0", 51}, {"7.0.0.2", 11}},
                    {"[4&i#c0=1&i#c1=0&d#c2=2010-01-05&i#c3=5]"},
                    encodingFile({codingText(9, {{"i#va=0", "No"}})})),
            "");
  EXPECT_EQ(data(), "f.eid\tf.7.0.0\tf.7.0.0.3\tf.7.0.0.2\n1\t0\t2010-01-05\t5\n");
  EXPECT_EQ(scriptBody(),
            readLine("\"numeric\",\"numeric\",\"character\",\"numeric\"") +
                "lvl.0009 <- c(0)\n"
                "lbl.0009 <- c(\"No\")\n"
                "bd$f.7.0.0 <- ordered(bd$f.7.0.0, levels=lvl.0009, labels=lbl.0009)\n"
                "bd$f.7.0.0.3 <- as.Date(bd$f.7.0.0.3)\n");
  EXPECT_EQ(caveats(), std::vector<std::string>{"column 7_0_0: renamed f.7.0.0.3, its name "
                                                "f.7.0.0 is taken by column 7-0.0"});
}

TEST_F(RConversionTest, ADatasetWithoutRecordsWritesNothing) {
  EXPECT_EQ(convert({{"eid", 11}, {"2-0.0", 41}}, {}), "No output file created");
  EXPECT_FALSE(fileExists(path("data.tab")));
  EXPECT_FALSE(fileExists(path("data.r")));
}

// The data file is named from the output base, so the input data.tab would
// be its own output: refused before anything is written.
TEST_F(RConversionTest, AnOutputThatWouldReplaceTheInputIsRefused) {
  for (const char* input : {"data.tab", "data.r"}) {
    SCOPED_TRACE(input);
    KEZ2R converter;
    EXPECT_EQ(convertOneRecord(converter, input),
              std::string("FAILURE, unable to create ") + input +
                  ": it would replace a file that this run reads; choose another output name"
                  " with -o");
    EXPECT_EQ(readFile(path(input)), kez2test::oneRecordDataset());
    EXPECT_EQ(converter.getNDataRead(), 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"data.log", input, "fields.kez"}));
    ASSERT_EQ(unlink(path(input).c_str()), 0);
  }
  // Another base is no collision.
  KEZ2R converter;
  EXPECT_EQ(convertOneRecord(converter, "data.tab", "other"), "");
  EXPECT_EQ(readFile(path("other.tab")), "f.eid\n1\n");
}

}  // namespace
