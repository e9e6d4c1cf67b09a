// The data dictionary's pieces: the value type words, the coding sentence
// and the coding tables, with entries missing, counts that lie and texts
// that need escaping. The whole page is validated in
// tests/test_kezconv_docs.py.
#include "kez2docs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kez2base_testing.h"
#include "rosetta.h"

using kez2test::writeFile;

namespace {

// What a function puts into an output buffer, as its file receives it.
class BufferText {
 public:
  // Members are built in declaration order, so outputs_ exists before its create gives file_. The
  // buffer writes into the set's staged file, which is never committed here.
  explicit BufferText(const std::string& path) : file_(outputs_.create(path)) {
    if (file_ != nullptr) buffer_ = std::make_unique<Kez2OutputBuffer>(*file_);
  }
  Kez2OutputBuffer& out() { return *buffer_; }
  // Once, when everything is put.
  std::string text() {
    // close flushes the buffer into the staged file; the text is read back from that file's
    // temporary path.
    EXPECT_TRUE(buffer_->close());
    return kez2test::readFile(file_->tempPath());
  }

 private:
  Kez2OutputSet outputs_;
  StagedFile* file_;  // the set's
  std::unique_ptr<Kez2OutputBuffer> buffer_;
};

// One member of a coding: va is the code, mn its meaning, and se is 0 when the code is not
// selectable.
struct Entry {
  std::string va;
  std::string mn;
  int se;
};

// Builds a coding subtree: the three members describeCoding reads, then entries named "c" plus an
// index counting from firstIndex. Passing an nmembers that differs from the number of entries lets
// a test make the count lie.
ROSETTA coding(int codedAs, int structure, int nmembers, const std::vector<Entry>& entries,
               int firstIndex = 0) {
  ROSETTA tree;
  tree.setInt("coded_as", codedAs);
  tree.setInt("structure", structure);
  tree.setInt("nmembers", nmembers);
  int index = firstIndex;
  for (const Entry& e : entries) {
    ROSETTA entry;
    entry.setString("va", e.va);
    entry.setString("mn", e.mn);
    entry.setInt("se", e.se);
    // ci and pi are set so that outputEncoding's reads of them report nothing.
    entry.setInt("ci", index + 1);
    entry.setInt("pi", 0);
    tree.setRosetta("c" + std::to_string(index++), &entry);
  }
  return tree;
}

class Kez2DocsTest : public kez2test::ScratchDirTest {
 protected:
  // Loads an encoding file holding the codings into the writer.
  void loadCodings(const std::vector<std::pair<int, ROSETTA>>& codings) {
    // Each coding becomes the file's member "e" plus its id, so an id the file lacks is reported
    // as that member not found.
    ROSETTA file;
    for (const auto& [id, tree] : codings) file.setRosetta("e" + std::to_string(id), &tree);
    writeFile(path("codings.kez"), file.serializeOut());
    // Whatever setEncodingFile prints is captured and dropped, so only the lookup under test
    // produces the compared errors.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(docs_.setEncodingFile(path("codings.kez")));
    testing::internal::GetCapturedStdout();
  }
  // outputEncoding's text; *errors gets the tree error lines printed.
  std::string tableOf(int codingId, bool* available, std::string* errors) {
    // Each table gets its own buffer, and stdout is captured around outputEncoding alone, where
    // the tree errors are printed.
    BufferText out(path("coding.html"));
    testing::internal::CaptureStdout();
    *available = docs_.outputEncoding(out.out(), codingId);
    *errors = testing::internal::GetCapturedStdout();
    return out.text();
  }

  KEZ2DOCS docs_;
};

// Codes next to real ones, such as 12 and -11, have no word and get "UNKNOWN!".
TEST(Kez2DocsTypes, EveryValueTypeHasItsWord) {
  const std::vector<std::pair<int, std::string>> words = {
      {11, "Integer"}, {21, "Categorical (single)"}, {22, "Categorical (multiple)"},
      {31, "Continuous"}, {41, "Text"}, {51, "Date"}, {61, "Time"}, {101, "Curve"},
      {201, "Blob"}, {901, "Sequence"}, {0, "UNKNOWN!"}, {12, "UNKNOWN!"}, {-11, "UNKNOWN!"}};
  for (const auto& [type, word] : words) EXPECT_EQ(KEZ2DOCS::describeType(type), word) << type;
}

TEST_F(Kez2DocsTest, CodingSentenceByKindAndStructure) {
  struct Case {
    int coded_as, structure;
    const char* sentence;
  };
  // An unknown kind or structure prints "ERROR" in its place, as 21 and 3 show, and reading all
  // three members reports nothing.
  for (const Case& c : {Case{11, 1, " comprises 4 Integer-valued members in a simple list."},
                        Case{31, 2, " comprises 4 Real-valued members in a hierarchical tree."},
                        Case{41, 1, " comprises 4 String-valued members in a simple list."},
                        Case{21, 3, " comprises 4 ERROR-valued members in a ERROR."}}) {
    ROSETTA tree = coding(c.coded_as, c.structure, 4, {});
    BufferText out(path("sentence.html"));
    KEZ2DOCS::describeCoding(out.out(), &tree);
    EXPECT_EQ(out.text(), c.sentence);
  }
  // Tree errors, even from the static describeCoding, mark the converter invalid, as the next test
  // shows; here none occur.
  EXPECT_TRUE(docs_.isValid());
}

TEST_F(Kez2DocsTest, ACodingWithoutItsCountIsATreeError) {
  ROSETTA tree;
  tree.setInt("coded_as", 11);
  tree.setInt("structure", 1);
  BufferText out(path("sentence.html"));
  testing::internal::CaptureStdout();
  KEZ2DOCS::describeCoding(out.out(), &tree);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nRosetta error: ROSETTA Error: member \"nmembers\" not found");
  // The missing count prints as the value the failed getInt returns, and the sentence is still
  // written.
  EXPECT_EQ(out.text(), " comprises -9991999 Integer-valued members in a simple list.");
  EXPECT_FALSE(docs_.isValid());
}

// Rows are numbered from 1 and se 0 appends "(not selectable)" right after the code. Both texts
// are escaped: markup characters and quotes become entities, an existing entity is kept, and the
// control byte is replaced. Three rows match nmembers, so there is no warning.
TEST_F(Kez2DocsTest, TableRowsNumberTheEntriesAndMarkTheUnselectable) {
  loadCodings({{19, coding(41, 2, 3,
                           {{"Chapter II", "Neoplasms", 0},
                            {"C34", "<b>lung</b> & &eacute;\x1b", 1},
                            {"7", "\"seven\"", 0}})}});
  bool available = false;
  std::string errors;
  EXPECT_EQ(tableOf(19, &available, &errors),
            "\n<h3>Data-Coding 19</h3>\n comprises 3 String-valued members in a hierarchical"
            " tree.\n<table border cellspacing=\"0\" summary=\"Coding 19\">\n<tr><th>#</th>"
            "<th>Code</th><th>Meaning</th>"
            "\n<tr><td>1</td><td>Chapter II(not selectable)</td><td>Neoplasms</td></tr>"
            "\n<tr><td>2</td><td>C34</td><td>&lt;b&gt;lung&lt;/b&gt; &amp; &eacute;\xEF\xBF\xBD"
            "</td></tr>"
            "\n<tr><td>3</td><td>7(not selectable)</td><td>&quot;seven&quot;</td></tr>"
            "\n</table>");
  EXPECT_TRUE(available);
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(docs_.isValid());
}

// The coding holds five members: three counts and c0 and c2. So i runs from 0 to 2, c1 misses and
// gives no row, and the two rows written fall short of the 3 members, which brings the warning.
// Row numbers follow the rows written, so c2 is numbered 2.
TEST_F(Kez2DocsTest, AMissingEntryGivesNoRowAnErrorAndTheWarning) {
  // Entries c0 and c2 of three: c1 is missing.
  ROSETTA gappy = coding(11, 1, 3, {{"1", "one", 1}});
  // A second coding starting at index 2 gives an entry named c2, which is then grafted into the
  // gappy one.
  ROSETTA last = coding(11, 1, 0, {{"3", "three", 1}}, 2);
  gappy.setRosetta("c2", last.pointerRosetta("c2"));
  loadCodings({{5, gappy}});
  bool available = false;
  std::string errors;
  std::string table = tableOf(5, &available, &errors);
  EXPECT_TRUE(available);
  EXPECT_EQ(errors, "\nRosetta error: ROSETTA Error: member \"c1\" not found");
  EXPECT_NE(table.find("\n<tr><td>1</td><td>1</td><td>one</td></tr>"
                       "\n<tr><td>2</td><td>3</td><td>three</td></tr>\n</table>"
                       "\n<br>WARNING : dictionary inconsistency in number of members\n"),
            std::string::npos)
      << table;
  EXPECT_FALSE(docs_.isValid());
}

TEST_F(Kez2DocsTest, ACorruptCountIsBoundedByTheEntriesPresent) {
  // Two entries and a count of two thousand million: the lookups stop at
  // the coding's five members, so three misses are reported, not billions.
  loadCodings({{7, coding(11, 1, 2000000000, {{"1", "one", 1}, {"2", "two", 1}})}});
  bool available = false;
  std::string errors;
  std::string table = tableOf(7, &available, &errors);
  EXPECT_TRUE(available);
  EXPECT_EQ(errors,
            "\nRosetta error: ROSETTA Error: member \"c2\" not found"
            "\nRosetta error: ROSETTA Error: member \"c3\" not found"
            "\nRosetta error: ROSETTA Error: member \"c4\" not found");
  // Only the two present rows precede the warning, since their 2 rows are not the huge count.
  EXPECT_NE(table.find("<td>2</td><td>two</td></tr>\n</table>\n<br>WARNING"), std::string::npos);
}

// The missing ids are reported, but the row is still written from va, mn and se. One row matches
// nmembers 1, so there is no warning.
TEST_F(Kez2DocsTest, EntriesWithoutTheirIdsAreReported) {
  ROSETTA tree = coding(11, 1, 1, {});
  ROSETTA entry;
  entry.setString("va", "1");
  entry.setString("mn", "one");
  entry.setInt("se", 1);
  tree.setRosetta("c0", &entry);
  loadCodings({{3, tree}});
  bool available = false;
  std::string errors;
  std::string table = tableOf(3, &available, &errors);
  EXPECT_EQ(errors,
            "\nRosetta error: ROSETTA Error: member \"ci\" not found"
            "\nRosetta error: ROSETTA Error: member \"pi\" not found");
  EXPECT_NE(table.find("\n<tr><td>1</td><td>1</td><td>one</td></tr>\n</table>"),
            std::string::npos);
  EXPECT_EQ(table.find("WARNING"), std::string::npos);
}

TEST_F(Kez2DocsTest, ACodingTheFileLacksWritesNothing) {
  loadCodings({{9, coding(11, 1, 0, {})}});
  bool available = true;
  std::string errors;
  // getEncoding finds nothing, so nothing is written and false is returned; only the lookup's
  // error is printed.
  EXPECT_EQ(tableOf(12, &available, &errors), "");
  EXPECT_FALSE(available);
  EXPECT_EQ(errors, "\nRosetta error: ROSETTA Error: member \"e12\" not found");
}

}  // namespace
