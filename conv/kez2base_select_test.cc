// Field selection: inclusion and exclusion list files, a single field, the
// one-entry caches, and the group list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kez2base.h"
#include "kez2base_testing.h"

using kez2test::ScratchDirTest;
using kez2test::TestConverter;
using kez2test::writeFile;

namespace {

// Checks how a converter chooses its columns: by default every field passes, an inclusion list
// file keeps its fields plus field 0, an exclusion list file drops its fields, setFieldSingle
// keeps one field, and setGroupList records groups without touching the columns. loadList writes
// the list into list.txt in the scratch directory and returns what setFieldList printed, so
// warnings and counts are compared exactly. extractField answers from process-wide caches, which
// ScratchDirTest resets before each test; one test shows a later converter meeting the earlier
// answers until resetProcessStateForTests.
class Kez2SelectTest : public ScratchDirTest {
 protected:
  // Loads a list file of the given content; returns what was printed.
  std::string loadList(TestConverter* converter, const std::string& content, bool inclusion,
                       bool* result = nullptr) {
    writeFile(path("list.txt"), content);
    // Capturing starts after the file is written, so the returned text holds only what
    // setFieldList printed.
    testing::internal::CaptureStdout();
    bool loaded = converter->setFieldList(path("list.txt"), inclusion);
    std::string output = testing::internal::GetCapturedStdout();
    if (result != nullptr) *result = loaded;
    return output;
  }
};

TEST_F(Kez2SelectTest, EverythingIsSelectedByDefault) {
  TestConverter converter;
  for (int field : {0, 1, 31, 123456}) EXPECT_TRUE(converter.extractField(field));
  EXPECT_TRUE(converter.setFieldList("", true));
  EXPECT_TRUE(converter.setFieldList("", false));
  EXPECT_TRUE(converter.extract_all);
}

TEST_F(Kez2SelectTest, InclusionListKeepsItsFieldsAndTheIdentifiers) {
  TestConverter converter;
  bool loaded = false;
  // Worked through: the second 31 is warned about and kept once, -5 is invalid, 0 is not counted
  // and 48 is new, so 2 fields are flagged while the stored list is 0, 31, 48.
  std::string output = loadList(&converter, "31\n31\n-5\n0\n48\n", true, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(output,
            "\nWarning : field 31 multiply flagged for inclusion"
            "\nWarning : invalid field -5"
            "\nFlagged 2 fields for inclusion");
  EXPECT_EQ(converter.inclusion_list, std::vector<int>({0, 31, 48}));
  EXPECT_FALSE(converter.extract_all);
  // Selection questions print nothing, and a field refused as invalid in the file is simply not
  // selected.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(converter.extractField(31));
  EXPECT_TRUE(converter.extractField(48));
  EXPECT_TRUE(converter.extractField(0));
  EXPECT_FALSE(converter.extractField(5));
  EXPECT_FALSE(converter.extractField(-5));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Kez2SelectTest, ExclusionListDropsOnlyItsFields) {
  TestConverter converter;
  std::string output = loadList(&converter, "31\n", false);
  EXPECT_EQ(output, "\nFlagged 1 fields for  exclusion");
  EXPECT_FALSE(converter.extractField(31));
  EXPECT_TRUE(converter.extractField(0));
  EXPECT_TRUE(converter.extractField(48));
}

TEST_F(Kez2SelectTest, AlternatingQuestionsPassTheCaches) {
  TestConverter converter;
  // Fields 1 and 31 are excluded; asking for 5 between them makes each answer differ from the one
  // before, so a cached answer for one field must not be given for another.
  loadList(&converter, "1\n31\n", false);
  EXPECT_TRUE(converter.extractField(5));
  EXPECT_FALSE(converter.extractField(1));
  EXPECT_TRUE(converter.extractField(5));
  EXPECT_FALSE(converter.extractField(31));
}

TEST_F(Kez2SelectTest, LinesAreReadForTheirLeadingNumber) {
  TestConverter converter;
  // Leading blanks are skipped and text after the number ignored, a line without a number or an
  // empty line adds nothing and no warning, and a plus sign is accepted: 48 and 7.
  std::string output = loadList(&converter, "  48 and further words\nletters only\n\n+7\n", true);
  EXPECT_EQ(output, "\nFlagged 2 fields for inclusion");
  EXPECT_EQ(converter.inclusion_list, std::vector<int>({0, 48, 7}));
}

TEST_F(Kez2SelectTest, ALongLineIsReadInPiecesOf299Characters) {
  TestConverter converter;
  // 299 blanks fill the first piece; the number is the start of the second.
  std::string output = loadList(&converter, std::string(299, ' ') + "77 rest\n12\n", true);
  EXPECT_EQ(output, "\nFlagged 2 fields for inclusion");
  EXPECT_EQ(converter.inclusion_list, std::vector<int>({0, 77, 12}));
}

TEST_F(Kez2SelectTest, NumbersBeyondTheIntRangeAreInvalidNotWrapped) {
  TestConverter converter;
  // 4294967327 would wrap to 31 in a 32-bit int.
  std::string output = loadList(&converter, "4294967327\n-4294967296\n", true);
  // Neither value is wrapped into an int; with nothing flagged, the no-fields warning follows the
  // count.
  EXPECT_EQ(output,
            "\nWarning : invalid field 4294967327"
            "\nWarning : invalid field -4294967296"
            "\nFlagged 0 fields for inclusion"
            "\nWarning : no fields identified in field-list file");
  EXPECT_FALSE(converter.extractField(31));
}

TEST_F(Kez2SelectTest, AnEmptyInclusionListKeepsOnlyTheIdentifiers) {
  TestConverter converter;
  // A list whose only line is 0 flags nothing, yet inclusion mode is kept, so only the identifier
  // field 0 passes.
  std::string output = loadList(&converter, "0\n", true);
  EXPECT_EQ(output,
            "\nFlagged 0 fields for inclusion"
            "\nWarning : no fields identified in field-list file");
  EXPECT_TRUE(converter.extractField(0));
  EXPECT_FALSE(converter.extractField(31));
}

TEST_F(Kez2SelectTest, AnEmptyExclusionListExcludesNothing) {
  TestConverter converter;
  std::string output = loadList(&converter, "", false);
  EXPECT_EQ(output,
            "\nFlagged 0 fields for  exclusion"
            "\nWarning : no fields identified in field-list file");
  testing::internal::CaptureStdout();
  for (int field : {0, 31, 48}) EXPECT_TRUE(converter.extractField(field));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no inconsistency
}

TEST_F(Kez2SelectTest, AListFileThatCannotBeOpened) {
  TestConverter converter;
  testing::internal::CaptureStdout();
  // A failed open returns false and prints the quoted path; extract_all is cleared even though no
  // list was loaded.
  EXPECT_FALSE(converter.setFieldList(path("absent.txt"), true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nUnable to open field-list file \"" + path("absent.txt") + "\"");
  EXPECT_FALSE(converter.extract_all);
}

// Only a regular file is a list: a directory read as an empty one, a
// device as an endless one, and opening a FIFO would wait for a writer.
TEST_F(Kez2SelectTest, WhatIsNotARegularFileIsRefused) {
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  for (const std::string& name : {path("folder"), path("fifo"), std::string("/dev/zero"),
                                  std::string("/dev/null")}) {
    for (bool inclusion : {true, false}) {
      SCOPED_TRACE(name);
      TestConverter converter;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(converter.setFieldList(name, inclusion));
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "\nUnable to open field-list file \"" + name + "\"");
    }
  }
}

TEST_F(Kez2SelectTest, NulBytesEndALinesNumberAndReadingEndsAtTheLimit) {
  TestConverter converter;
  const std::string nuls(1000, '\0');
  // Worked through: the first line is only NUL bytes and adds nothing; in the second the NUL after
  // 31 ends the number, so the following 9 never makes it 319; the empty line and closing NULs add
  // nothing.
  std::string output = loadList(&converter, nuls + "\n31" + nuls + "9\n\n" + nuls, true);
  EXPECT_EQ(output, "\nFlagged 1 fields for inclusion");
  EXPECT_EQ(converter.inclusion_list, std::vector<int>({0, 31}));

  // Three bytes of text plus list_file_limit - 3 NUL bytes make a file of exactly the limit, which
  // is accepted; one byte more is refused with the size message.
  std::string longest = "48\n" + std::string(KEZ2BASE::list_file_limit - 3, '\0');
  bool loaded = false;
  output = loadList(&converter, longest, true, &loaded);
  EXPECT_TRUE(loaded);
  // Loading again replaces the earlier list: 31 from the first file is gone.
  EXPECT_EQ(converter.inclusion_list, std::vector<int>({0, 48}));
  output = loadList(&converter, longest + '\0', true, &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(output, "\nField-list file \"" + path("list.txt") + "\" is longer than " +
                        std::to_string(KEZ2BASE::list_file_limit) + " bytes");
}

TEST_F(Kez2SelectTest, ASingleField) {
  TestConverter converter;
  testing::internal::CaptureStdout();
  // Field 0 and a negative field are accepted but select nothing, leaving extract_all set and
  // printing nothing; only 31 is announced.
  EXPECT_TRUE(converter.setFieldSingle(0));
  EXPECT_TRUE(converter.setFieldSingle(-4));
  EXPECT_TRUE(converter.extract_all);
  EXPECT_TRUE(converter.setFieldSingle(31));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nFlagged (only) field 31 for conversion");
  EXPECT_TRUE(converter.extractField(31));
  EXPECT_TRUE(converter.extractField(0));
  EXPECT_FALSE(converter.extractField(48));
}

TEST_F(Kez2SelectTest, TheCachesOutliveTheConverterUntilReset) {
  {
    TestConverter first;
    testing::internal::CaptureStdout();
    first.setFieldSingle(31);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(first.extractField(31));
    EXPECT_FALSE(first.extractField(48));
  }
  // One selection per process: a later converter's question meets the
  // answers cached for the first one.
  TestConverter second;
  loadList(&second, "31\n", false);
  // The exclusion list would refuse 31 and keep 48, but the answers cached for the first converter
  // come back instead.
  EXPECT_TRUE(second.extractField(31));
  EXPECT_FALSE(second.extractField(48));
  KEZ2BASE::resetProcessStateForTests();
  // After the reset the caches are empty and the second converter's own exclusion list answers.
  EXPECT_FALSE(second.extractField(31));
  EXPECT_TRUE(second.extractField(48));
}

TEST_F(Kez2SelectTest, GroupList) {
  TestConverter converter;
  testing::internal::CaptureStdout();
  // A null pointer and an empty vector are each refused with one message and leave all_groups set.
  EXPECT_FALSE(converter.setGroupList(nullptr));
  std::vector<int> none;
  EXPECT_FALSE(converter.setGroupList(&none));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nInvalid group selection\nInvalid group selection");
  EXPECT_TRUE(converter.all_groups);
  std::vector<int> groups = {5, 2, 5};
  EXPECT_TRUE(converter.setGroupList(&groups));
  std::vector<int> more = {2, 9};
  // Worked through: 5, 2, 5 stores 5 and 2, and the next call adds only the new 9, so first-seen
  // order holds across calls.
  EXPECT_TRUE(converter.setGroupList(&more));
  EXPECT_FALSE(converter.all_groups);
  EXPECT_EQ(converter.group_list, std::vector<int>({5, 2, 9}));
  EXPECT_TRUE(converter.extractField(31));  // groups select no columns
}

}  // namespace
