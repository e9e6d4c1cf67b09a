// The dataset header: the facts and columns read from the sample dataset,
// every rejected header in the order of the checks, column descriptions,
// the selection applied to them, and "fields.kez".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kez2base.h"
#include "kez2base_testing.h"

using kez2test::dataPath;
using kez2test::fileExists;
using kez2test::readFile;
using kez2test::ScratchDirTest;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

// Builds tree text from members already in text form ("i#a=1"); enough for
// headers, whose texts here need no escaping.
std::string tree(const std::vector<std::string>& members) {
  // Builds "[" plus the member count, then "&" before each member, then "]": for example {"i#a=1",
  // "s#b=x"} gives "[2&i#a=1&s#b=x]". The count is the vector's size, so it always agrees with the
  // members given.
  std::string text = "[" + std::to_string(members.size());
  for (const std::string& member : members) text += "&" + member;
  return text + "]";
}

// A column description f<j> for a data column.
std::string column(int j, const std::string& nam, int fid, int trt, int ins = 0, int arr = 0,
                   const std::string& title = "", int eid = 0) {
  // Seven members in every column. The defaults eid=0, ins=0 and arr=0 pass initHead's column
  // check, so only a zero trt or an empty nam among the arguments gets a column rejected.
  std::vector<std::string> members = {"s#nam=" + nam,        "s#ing=main",
                                      "i#eid=" + std::to_string(eid), "i#trt=" + std::to_string(trt),
                                      "i#fid=" + std::to_string(fid), "i#ins=" + std::to_string(ins),
                                      "i#arr=" + std::to_string(arr)};
  // With no title the column falls back to its default description.
  if (!title.empty()) members.push_back("s#title=" + title);
  // A nested tree member, "R#f<j>=[...]": the converter looks up column j under the name f<j>.
  return "R#f" + std::to_string(j) + "=" + tree(members);
}

// The members every accepted header has, then the given ones.
std::string header(int nfields, const std::vector<std::string>& more) {
  // app_id, basket and run are nonzero and run_type is given, so the contents check passes once
  // nfields is there. ver is given too, so reading the header makes no tree error.
  std::vector<std::string> members = {"i#app_id=12", "i#basket=3", "i#run=4", "i#run_type=1",
                                      "s#ver=1.0", "i#nfields=" + std::to_string(nfields)};
  members.insert(members.end(), more.begin(), more.end());
  // The trailing newline lets readLine end the line. The text starts with "PLUV[", the prefix
  // initHead checks.
  return "PLUV" + tree(members) + "\n";
}

// Each test runs in a scratch directory, so the fields list ("fields.kez") is read and checked
// there.
class Kez2HeaderTest : public ScratchDirTest {
 protected:
  // Names the staged field list may leave behind ("fields.kez.tmp...").
  std::vector<std::string> stagedLeftovers() const {
    std::vector<std::string> found;
    for (const std::string& name : entries()) {
      // rfind(prefix, 0) == 0 is a starts-with test. The final name "fields.kez" has no dot after
      // it, so it is never counted.
      if (name.rfind("fields.kez.", 0) == 0) found.push_back(name);
    }
    return found;
  }
  // initHead on a dataset of the given content; output receives the printing.
  std::string initHead(TestConverter* converter, const std::string& content,
                       std::string* output = nullptr) {
    writeFile(path("data.tab"), content);
    // initHead reads from the converter's open input, so the dataset is opened first.
    EXPECT_TRUE(converter->openInput(path("data.tab")));
    // initHead reports through printf, so stdout is captured around the call and handed back
    // through output when asked for.
    testing::internal::CaptureStdout();
    std::string result = converter->initHead();
    std::string printed = testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
  }
};

TEST_F(Kez2HeaderTest, TheSampleDatasetHeader) {
  TestConverter converter;
  ASSERT_TRUE(converter.openInput(dataPath("sample_dataset.tab")));
  testing::internal::CaptureStdout();
  EXPECT_EQ(converter.initHead(), "");
  // Thirteen columns give ten field ids. The eid column's field id 0 is left out, and the repeats
  // of 50 and 20001 sit next to each other, so one of each is dropped: 13 - 1 - 2 = 10.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n10 distinct data fields (13 columns) present in dataset"
            "\nField list output to \"fields.kez\"");
  EXPECT_TRUE(converter.isValid());
  EXPECT_EQ(converter.getApplicationID(), 12345);
  EXPECT_EQ(converter.getBasketID(), 2001);
  EXPECT_EQ(converter.getRunID(), 77);
  // A run type of 0 is accepted: only an absent run_type (read as -1) is rejected.
  EXPECT_EQ(converter.getRunType(), 0);
  EXPECT_EQ(converter.getAppStage(), 2);
  EXPECT_EQ(converter.getStageVer(), 1);
  EXPECT_EQ(converter.created, "2024-03-05 10:15:00");
  EXPECT_EQ(converter.pluvVersion(), "2.1");
  EXPECT_EQ(converter.getNCols(), 13);
  EXPECT_FALSE(converter.hasGroups());
  EXPECT_EQ(converter.getDotInterval(), 10000);

  struct Expected {
    const char* nam;
    int fid, trt, bty, ins, arr, eid;
    const char* description;
  };
  const Expected expected[] = {
      {"eid", 0, 11, 0, -1, -1, 0, "Encoded anonymised participant ID"},
      {"31-0.0", 31, 21, 11, 0, 0, 9, "Sex"},
      {"34-0.0", 34, 11, 0, 0, 0, 0, "Year of birth"},
      {"50-0.0", 50, 31, 0, 0, 0, 0, "Standing height"},
      {"50-1.0", 50, 31, 0, 1, 0, 0, "Standing height"},
      {"53-0.0", 53, 51, 0, 0, 0, 0, "Date of attending assessment centre"},
      {"2405-0.0", 2405, 11, 0, 0, 0, 0, "Number of children fathered"},
      {"20001-0.0", 20001, 22, 11, 0, 0, 3, "Cancer code, self-reported"},
      {"20001-0.1", 20001, 22, 11, 0, 1, 3, "Cancer code, self-reported"},
      {"20116-0.0", 20116, 21, 11, 0, 0, 90, "Smoking status"},
      {"40001-0.0", 40001, 21, 41, 0, 0, 19, "Underlying (primary) cause of death: ICD10"},
      {"41230-0.0", 41230, 41, 0, 0, 0, 0, "Interviewer comment"},
      {"21842-0.0", 21842, 61, 0, 0, 0, 0, "Date-time of blood sample collection"},
  };
  const std::vector<KEZ2BASE_COLUMN>& columns = converter.getColumns();
  ASSERT_EQ(columns.size(), std::size(expected));
  for (size_t j = 0; j < columns.size(); ++j) {
    const KEZ2BASE_COLUMN& c = columns[j];
    const Expected& e = expected[j];
    // Index and key match the position only because this dataset has no selection, so every column
    // is kept.
    EXPECT_EQ(c.index, static_cast<int>(j));
    EXPECT_EQ(c.key, "c" + std::to_string(j));
    EXPECT_EQ(c.nam, e.nam);
    // Only the first column has ing "id"; all the others are "main".
    EXPECT_EQ(c.ing, j == 0 ? "id" : "main");
    EXPECT_EQ(c.fid, e.fid) << e.nam;
    EXPECT_EQ(c.trt, e.trt) << e.nam;
    EXPECT_EQ(c.bty, e.bty) << e.nam;
    EXPECT_EQ(c.ins, e.ins) << e.nam;
    EXPECT_EQ(c.arr, e.arr) << e.nam;
    EXPECT_EQ(c.eid, e.eid) << e.nam;
    EXPECT_EQ(c.description, e.description);
  }
  // The ids are in header order and joined by newlines, with none after the last one, because each
  // id after the first is printed as "\n%d".
  EXPECT_EQ(readFile("fields.kez"), "31\n34\n50\n53\n2405\n20001\n20116\n40001\n41230\n21842");
  // Publishing takes the staged file to its final name, so no temporary name is left behind.
  EXPECT_EQ(stagedLeftovers(), std::vector<std::string>{});
}

TEST_F(Kez2HeaderTest, RejectedHeadersInTheOrderOfTheChecks) {
  struct Case {
    std::string content;
    std::string reason;
    // Most cases use a 50,000,000-byte line limit, so that only the size case meets the size
    // check.
    int max_linesize = 50000000;
  };
  // One check after another: each line passes the checks before its own.
  const Case cases[] = {
      {"", "No contents"},
      {"PLUV [0]\n", "Invalid input, PLUV header missing"},
      {"pluv[0]\n", "Invalid input, PLUV header missing"},
      {" PLUV[0]\n", "Invalid input, PLUV header missing"},
      {"PLUV[" + std::string(30, '1') + "\n", "Internal max_linesize too small", 74},
      {"PLUV[\n", "Invalid input, PLUV header incomplete"},
      {"PLUV[0", "Invalid input, PLUV header incomplete"},
      {"PLUV[]\n", "Invalid input, PLUV header deserialization failure"},
      {"PLUV[1&i#app_id=x]\n", "Invalid input, PLUV header deserialization failure"},
      {"PLUV[0]\n", "Invalid header contents"},
      {"PLUV[4&i#basket=3&i#run=4&i#run_type=1&i#nfields=0]\n", "Invalid header contents"},
      {"PLUV[4&i#app_id=1&i#run=4&i#run_type=1&i#nfields=0]\n", "Invalid header contents"},
      {"PLUV[4&i#app_id=1&i#basket=3&i#run_type=1&i#nfields=0]\n", "Invalid header contents"},
      {"PLUV[4&i#app_id=1&i#basket=3&i#run=4&i#nfields=0]\n", "Invalid header contents"},
      {"PLUV[4&i#app_id=1&i#basket=3&i#run=4&i#run_type=1]\n", "Invalid header contents"},
      {"PLUV[5&i#app_id=0&i#basket=3&i#run=4&i#run_type=1&i#nfields=0]\n",
       "Invalid header contents"},
      {header(3, {column(0, "eid", 0, 11), column(1, "31-0.0", 31, 21)}),
       "Missing column description f2"},
  };
  for (const Case& c : cases) {
    TestConverter converter;
    converter.max_linesize = c.max_linesize;
    EXPECT_EQ(initHead(&converter, c.content), c.reason) << c.content;
    // The fields list is written only after every check has passed, so no rejection creates it.
    EXPECT_FALSE(fileExists("fields.kez")) << c.content;
  }
}

TEST_F(Kez2HeaderTest, RejectionsThatAreTreeErrorsMakeTheConverterInvalid) {
  TestConverter deserialization;
  std::string output;
  EXPECT_EQ(initHead(&deserialization, "PLUV[]\n", &output),
            "Invalid input, PLUV header deserialization failure");
  EXPECT_FALSE(deserialization.isValid());
  EXPECT_NE(output.find("\nRosetta error: ROSETTA Error: Serialization is missing '&'"),
            std::string::npos);

  TestConverter missing;
  // nfields is 1 but there is no f0 member. The failed lookup is a tree error, so the converter
  // reports it and becomes invalid.
  EXPECT_EQ(initHead(&missing, header(1, {}), &output), "Missing column description f0");
  EXPECT_EQ(output, "\nRosetta error: ROSETTA Error: member \"f0\" not found");
  EXPECT_FALSE(missing.isValid());

  // Rejected by its contents alone: no tree error.
  TestConverter contents;
  EXPECT_EQ(initHead(&contents, "PLUV[0]\n"), "Invalid header contents");
}

TEST_F(Kez2HeaderTest, TheHeaderMayFillHalfTheLineBuffer) {
  // 2L + 3 <= 50,000,000: a header line of 24,999,998 bytes passes the size
  // check (and then fails as a tree), one byte more does not.
  TestConverter fits;
  // 5 bytes of "PLUV[", 24,999,992 digits and a newline make 24,999,998 bytes.
  std::string line = "PLUV[" + std::string(24999992, '1') + "\n";
  EXPECT_EQ(initHead(&fits, line), "Invalid input, PLUV header deserialization failure");
  TestConverter tooLong;
  line.insert(5, "1");
  EXPECT_EQ(initHead(&tooLong, line), "Internal max_linesize too small");
}

TEST_F(Kez2HeaderTest, AHeaderLineBeyondTheLineLimit) {
  TestConverter converter;
  // readLine stops at 63 bytes and drops the rest. initHead acts only on the end of input and read
  // errors, so it then runs the size check on what was kept: 2*63 + 3 is more than 64.
  converter.max_linesize = 64;
  std::string line = header(0, {}) ;
  ASSERT_GT(line.size(), 64u);
  EXPECT_EQ(initHead(&converter, line), "Internal max_linesize too small");
}

TEST_F(Kez2HeaderTest, TheHeaderMayBeFollowedByText) {
  TestConverter converter;
  std::string line = header(1, {column(0, "eid", 0, 11)});
  // The text goes before the newline. cutAfterLastBracket cuts it away, because it follows the
  // last "]".
  line.insert(line.size() - 1, " trailing text");
  EXPECT_EQ(initHead(&converter, line), "");
  EXPECT_EQ(converter.getNCols(), 1);
}

TEST_F(Kez2HeaderTest, AMissingVersionIsATreeErrorButNotARejection) {
  TestConverter converter;
  std::string output;
  EXPECT_EQ(initHead(&converter,
                     "PLUV[5&i#app_id=1&i#basket=3&i#run=4&i#run_type=1&i#nfields=0]\n", &output),
            "");
  EXPECT_FALSE(converter.isValid());
  EXPECT_EQ(converter.getLastError(), "ROSETTA Error: member \"ver\" not found");
  EXPECT_EQ(converter.getNCols(), 0);
  // Optional members that are absent take their defaults: "date-unknown" for created and -1 for
  // app_stage and stage_ver.
  EXPECT_EQ(converter.created, "date-unknown");
  EXPECT_EQ(converter.getAppStage(), -1);
  EXPECT_EQ(converter.getStageVer(), -1);
}

TEST_F(Kez2HeaderTest, InvalidColumnDescriptions) {
  struct Case {
    std::string description;  // f0's tree
    std::string nam;
  };
  // Each case breaks one column rule in turn: trt 0 or absent (also read as 0), nam absent or
  // empty, ing absent, eid -1, ins -2, and arr absent (read as -2).
  const Case cases[] = {
      {"[5&s#nam=31-0.0&s#ing=main&i#trt=0&i#ins=0&i#arr=0]", "31-0.0"},
      {"[4&s#nam=31-0.0&s#ing=main&i#ins=0&i#arr=0]", "31-0.0"},  // trt absent
      {"[4&s#ing=main&i#trt=11&i#ins=0&i#arr=0]", ""},
      {"[5&s#nam=&s#ing=main&i#trt=11&i#ins=0&i#arr=0]", ""},
      {"[4&s#nam=31-0.0&i#trt=11&i#ins=0&i#arr=0]", "31-0.0"},
      {"[6&s#nam=31-0.0&s#ing=main&i#eid=-1&i#trt=11&i#ins=0&i#arr=0]", "31-0.0"},
      {"[5&s#nam=31-0.0&s#ing=main&i#trt=11&i#ins=-2&i#arr=0]", "31-0.0"},
      {"[4&s#nam=31-0.0&s#ing=main&i#trt=11&i#ins=0]", "31-0.0"},  // arr absent
  };
  for (const Case& c : cases) {
    TestConverter converter;
    std::string content = header(1, {"R#f0=" + c.description});
    // The message ends with the column tree as serializeOut writes it again, and here that is the
    // same as the input text.
    EXPECT_EQ(initHead(&converter, content), "Invalid column " + c.nam + " " + c.description);
    // The getDefault lookups make no tree error, so a rejected column leaves the converter valid.
    EXPECT_TRUE(converter.isValid()) << c.description;
  }
}

TEST_F(Kez2HeaderTest, BoundaryValuesOfAColumnAreAccepted) {
  TestConverter converter;
  EXPECT_EQ(initHead(&converter,
                     header(1, {"R#f0=[5&s#nam=x&s#ing=y&i#trt=-7&i#ins=-1&i#arr=-1]"})),
            "");
  ASSERT_EQ(converter.getColumns().size(), 1u);
  EXPECT_EQ(converter.getColumns()[0].trt, -7);
  EXPECT_EQ(converter.getColumns()[0].eid, 0);
  EXPECT_EQ(converter.getColumns()[0].bty, 0);
  EXPECT_EQ(converter.getColumns()[0].fid, 0);
}

TEST_F(Kez2HeaderTest, DescriptionsFromTitlesOrDefaults) {
  TestConverter converter;
  // "NOTHEX" fails hex decoding, so its column takes the default for a nonzero fid. A title that
  // does decode is used as it is, even for "pid", whose name alone would give "Participant
  // identifier".
  std::string content = header(
      8, {column(0, "eid", 0, 11), column(1, "pid", 0, 11), column(2, "group", 0, 11),
          column(3, "other", 0, 11), column(4, "31-0.0", 31, 21),
          column(5, "34-0.0", 34, 11, 0, 0, "NOTHEX"), column(6, "48-0.0", 48, 31, 0, 0, "536578"),
          column(7, "pid", 0, 11, -1, -1, "4964")});
  EXPECT_EQ(initHead(&converter, content), "");
  std::vector<std::string> descriptions;
  for (const KEZ2BASE_COLUMN& c : converter.getColumns()) descriptions.push_back(c.description);
  EXPECT_EQ(descriptions, std::vector<std::string>({"Encoded anonymised participant ID",
                                                    "Participant identifier", "Group identifier",
                                                    "Missing-description", "Missing-description",
                                                    "Missing-description", "Sex", "Id"}));
}

TEST_F(Kez2HeaderTest, TheFieldListDropsOnlyConsecutiveRepeats) {
  TestConverter converter;
  std::string output;
  std::string content =
      header(5, {column(0, "31-0.0", 31, 21), column(1, "31-1.0", 31, 21, 1),
                 column(2, "48-0.0", 48, 31), column(3, "31-2.0", 31, 21, 2), column(4, "eid", 0, 11)});
  EXPECT_EQ(initHead(&converter, content, &output), "");
  EXPECT_EQ(output,
            "\n3 distinct data fields (5 columns) present in dataset"
            "\nField list output to \"fields.kez\"");
  EXPECT_EQ(readFile("fields.kez"), "31\n48\n31");
}

TEST_F(Kez2HeaderTest, NoDataFieldsGiveAnEmptyFieldList) {
  TestConverter converter;
  std::string output;
  EXPECT_EQ(initHead(&converter, header(0, {}), &output), "");
  // A header with no columns is accepted here, and the list is still published, as an empty file.
  EXPECT_EQ(converter.getNCols(), 0);  // rejected later, by the driver
  EXPECT_EQ(output,
            "\n0 distinct data fields (0 columns) present in dataset"
            "\nField list output to \"fields.kez\"");
  EXPECT_TRUE(fileExists("fields.kez"));
  EXPECT_EQ(readFile("fields.kez"), "");
}

TEST_F(Kez2HeaderTest, TheSelectionKeepsColumnsButNotTheFieldList) {
  TestConverter converter;
  // The selection decides which columns are kept. The field list is gathered from every column
  // whether it is kept or not.
  converter.setFieldSingle(48);
  std::string output;
  std::string content =
      header(4, {column(0, "eid", 0, 11), column(1, "31-0.0", 31, 21), column(2, "48-0.0", 48, 31),
                 column(3, "48-1.0", 48, 31, 1)});
  EXPECT_EQ(initHead(&converter, content, &output), "");
  ASSERT_EQ(converter.getNCols(), 3);
  EXPECT_EQ(converter.getColumns()[0].key, "c0");
  // The keys keep each column's position in the header, so "c1", the dropped column, leaves a gap.
  EXPECT_EQ(converter.getColumns()[1].key, "c2");
  EXPECT_EQ(converter.getColumns()[2].key, "c3");
  EXPECT_EQ(output,
            "\n2 distinct data fields (3 columns) present in dataset"
            "\nField list output to \"fields.kez\"");
  EXPECT_EQ(readFile("fields.kez"), "31\n48");
}

TEST_F(Kez2HeaderTest, GroupsMustBeANestedTree) {
  TestConverter withGroups;
  EXPECT_EQ(initHead(&withGroups, header(1, {column(0, "eid", 0, 11), "R#groups=[0]"})), "");
  EXPECT_TRUE(withGroups.hasGroups());
  TestConverter withNumber;
  // isRosetta is true only for a nested tree, so a number named groups gives no groups and no tree
  // error.
  EXPECT_EQ(initHead(&withNumber, header(1, {column(0, "eid", 0, 11), "i#groups=2"})), "");
  EXPECT_FALSE(withNumber.hasGroups());
  EXPECT_TRUE(withNumber.isValid());
}

TEST_F(Kez2HeaderTest, AWideHeaderSetsTheDotInterval) {
  std::vector<std::string> columns;
  for (int j = 0; j < 450; ++j) columns.push_back(column(j, "1-0." + std::to_string(j), 1, 11, 0, j));
  TestConverter converter;
  EXPECT_EQ(initHead(&converter, header(450, columns)), "");
  EXPECT_EQ(converter.getNCols(), 450);
  // All 450 columns have field 1, so the list has one line.
  EXPECT_EQ(converter.getDotInterval(), 1666);
  EXPECT_EQ(readFile("fields.kez"), "1");
}

TEST_F(Kez2HeaderTest, AFieldListThatCannotBeWrittenIsReportedAndIgnored) {
  // A directory in the way of the file: no earlier list, and so not removed.
  ASSERT_EQ(mkdir("fields.kez", 0700), 0);
  TestConverter converter;
  std::string output;
  EXPECT_EQ(initHead(&converter, header(1, {column(0, "31-0.0", 31, 21)}), &output), "");
  EXPECT_EQ(output,
            "\n1 distinct data fields (1 columns) present in dataset"
            "\nFailed to open Field-list file \"fields.kez\"");
  EXPECT_EQ(stagedLeftovers(), std::vector<std::string>{});
  EXPECT_TRUE(converter.isValid());
  struct stat status;
  EXPECT_TRUE(stat("fields.kez", &status) == 0 && S_ISDIR(status.st_mode));
}

TEST_F(Kez2HeaderTest, AFieldListReplacesAnOldOne) {
  // The old list is replaced as a whole, and no lines of it are kept.
  writeFile("fields.kez", "999\n998\n");
  TestConverter converter;
  EXPECT_EQ(initHead(&converter, header(1, {column(0, "31-0.0", 31, 21)})), "");
  EXPECT_EQ(readFile("fields.kez"), "31");
}

TEST_F(Kez2HeaderTest, ADatasetNamedLikeTheFieldListIsNotReplaced) {
  const std::string content = header(1, {column(0, "31-0.0", 31, 21)});
  writeFile("fields.kez", content);
  TestConverter converter;
  // The dataset is the list's own name: isSameFile stops the write before any staging, and a
  // caveat is set instead of replacing the file.
  ASSERT_TRUE(converter.openInput("fields.kez"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(converter.initHead(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n1 distinct data fields (1 columns) present in dataset"
            "\nFailed to open Field-list file \"fields.kez\"");
  EXPECT_EQ(readFile("fields.kez"), content);
}

}  // namespace
