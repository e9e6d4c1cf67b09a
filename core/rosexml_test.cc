// The tree's XML export: both shapes, the escaping of text values, and the
// output checked by an XML parser nobody here wrote (xmllint).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "rosebase.h"
#include "rosetta.h"
#include "rosetta_test_util.h"
#include "test_temp_dir.h"

namespace {

class RosettaXmlTest : public RosettaTest {
 protected:
  // The small nested tree of the fixture rosetta_export.xml.
  static void fillRecord(ROSETTA* record) {
    const unsigned char raw[] = {0, 1, 2, 0xfe, 0xff};
    ROSETTA lab;
    lab.setBool("fasted", true);
    lab.setBinob("raw", XBINOB(5, raw));
    ROSETTA visit;
    visit.setDate("date", XDATE(2009, 11, 30));
    visit.setReal("kg", 71.25);
    visit.setRosetta("lab", &lab);
    record->setInt("id", 1000017);
    record->setString("title", "Grip <left> & \"right\" 'hand'");
    record->setRosetta("visit", &visit);
    record->setFlag("consent");
    record->setTime("seen", XTIME(2009, 11, 30, 14, 2, 59));
  }

  // xmllint's output and exit status.
  static std::string xmllint(const std::string& arguments, int* status) {
    std::string out;
    FILE* pipe = popen(("xmllint " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
      *status = -1;
      return out;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    *status = pclose(pipe);
    // --xpath ends what it prints with a line feed of its own.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(RosettaXmlTest, ASmallNestedTreeBothShapes) {
  ROSETTA sub;
  sub.setBool("f", true);
  ROSETTA tree;
  tree.setInt("a", 5);
  tree.setString("t", "x<y & 'z'");
  tree.setRosetta("sub", &sub);
  EXPECT_EQ(tree.exportXML("root"),
            "\n<v n=\"root\" t=\"R\" members=\"3\">\n<v n=\"a\" t=\"i\">5</v>\n<v n=\"t\" "
            "t=\"s\">x&lt;y &amp; &apos;z&apos;</v>\n<v n=\"sub\" t=\"R\" members=\"1\">\n<v "
            "n=\"f\" t=\"b\">T</v>\n</v>\n</v>");
  EXPECT_EQ(tree.exportFlatXML("root"),
            "\n<v n=\"root.a\" t=\"i\">5</v>\n<v n=\"root.t\" t=\"s\">x&lt;y &amp; "
            "&apos;z&apos;</v>\n<v n=\"root.sub.f\" t=\"b\">T</v>");
}

TEST_F(RosettaXmlTest, SmallCases) {
  ROSETTA empty;
  EXPECT_EQ(empty.exportXML("e"), "\n<v n=\"e\" t=\"R\" members=\"0\">\n</v>");
  EXPECT_EQ(empty.exportFlatXML("e"), "");

  ROSETTA one;
  one.setInt("a", 1);
  EXPECT_EQ(one.exportFlatXML(""), "\n<v n=\".a\" t=\"i\">1</v>");

  struct Case {
    std::function<void(ROSETTA*)> set;
    std::string element;
  };
  const std::vector<Case> cases = {
      {[](ROSETTA* t) { t->setFlag("x"); }, "\n<v n=\"x\" t=\"f\"></v>"},
      {[](ROSETTA* t) { t->setString("x", "a\"b"); }, "\n<v n=\"x\" t=\"s\">a&quot;b</v>"},
      // No URL escaping in XML: a blank, "%" and "+" stay as they are.
      {[](ROSETTA* t) { t->setString("x", "50% + 1"); }, "\n<v n=\"x\" t=\"s\">50% + 1</v>"},
      {[](ROSETTA* t) { t->setString("x", std::string("ab\0<", 4)); },
       "\n<v n=\"x\" t=\"s\">ab</v>"},
      {[](ROSETTA* t) { t->setLint("x", -9223372036854775807LL); },
       "\n<v n=\"x\" t=\"l\">-9223372036854775807</v>"},
      {[](ROSETTA* t) { t->setReal("x", 0.1 + 0.2); }, "\n<v n=\"x\" t=\"r\">0.3</v>"},
      {[](ROSETTA* t) { t->setDate("x", XDATE(1799, 12, 31)); }, "\n<v n=\"x\" t=\"d\">ERROR</v>"},
      {[](ROSETTA* t) { t->setBinob("x", ROSETTA::errorBinob); }, "\n<v n=\"x\" t=\"o\">!</v>"},
  };
  for (const Case& c : cases) {
    ROSETTA tree;
    c.set(&tree);
    // The nested form carries the element under the bare name, the flat
    // form under the prefix and a ".".
    EXPECT_EQ(tree.exportXML("e"), "\n<v n=\"e\" t=\"R\" members=\"1\">" + c.element + "\n</v>");
    std::string flat = c.element;
    flat.replace(flat.find("n=\"x\""), 5, "n=\"p.x\"");
    EXPECT_EQ(tree.exportFlatXML("p"), flat);
  }
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaXmlTest, NestedTreesWithoutMembersAndDeepPaths) {
  ROSETTA inner;
  ROSETTA middle;
  middle.setRosetta("empty", &inner);
  middle.setInt("n", 2);
  ROSETTA tree;
  tree.setRosetta("m", &middle);
  EXPECT_EQ(tree.exportXML("t"),
            "\n<v n=\"t\" t=\"R\" members=\"1\">"
            "\n<v n=\"m\" t=\"R\" members=\"2\">"
            "\n<v n=\"empty\" t=\"R\" members=\"0\">\n</v>"
            "\n<v n=\"n\" t=\"i\">2</v>\n</v>\n</v>");
  // The empty nested tree yields nothing in the flat form.
  EXPECT_EQ(tree.exportFlatXML("t"), "\n<v n=\"t.m.n\" t=\"i\">2</v>");
}

TEST_F(RosettaXmlTest, TheFixtureTreeMatchesAndIsWellFormed) {
  ROSETTA record;
  fillRecord(&record);
  const std::string xml = record.exportXML("record");
  EXPECT_EQ(xml, readTestData("rosetta_export.xml"));

  TestTempDir scratch("rosexml");
  scratch.put("nested.xml", xml);
  const std::string path = scratch.path("nested.xml");
  int status = 0;
  std::string out = xmllint("--noout '" + path + "'", &status);
  EXPECT_EQ(status, 0) << out;
  // The parser gives back the text value as it was before escaping.
  out = xmllint("--xpath 'string(//v[@n=\"title\"])' '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Grip <left> & \"right\" 'hand'");
  out = xmllint("--xpath 'string(//v[@n=\"lab\"]/@members)' '" + path + "'", &status);
  EXPECT_EQ(out, "2");

  // The flat form is a sequence of elements: well-formed inside a root.
  const std::string flat = "<flat>" + record.exportFlatXML("record") + "\n</flat>";
  scratch.put("flat.xml", flat);
  const std::string flatPath = scratch.path("flat.xml");
  out = xmllint("--noout '" + flatPath + "'", &status);
  EXPECT_EQ(status, 0) << out;
  out = xmllint("--xpath 'count(//v)' '" + flatPath + "'", &status);
  EXPECT_EQ(out, "8");
  out = xmllint("--xpath 'string(//v[@n=\"record.visit.lab.raw\"])' '" + flatPath + "'", &status);
  EXPECT_EQ(out, "AAEC/v8=");
  out = xmllint("--xpath 'string(//v[@n=\"record.title\"])' '" + flatPath + "'", &status);
  EXPECT_EQ(out, "Grip <left> & \"right\" 'hand'");
}

TEST_F(RosettaXmlTest, TextWithEveryPrintableByteParsesBackUnchanged) {
  // Every printable ASCII byte, and UTF-8 text, survive the parser.
  std::string text;
  for (int b = 32; b < 127; ++b) text += static_cast<char>(b);
  text += "caf\xc3\xa9 \xe2\x82\xac";
  ROSETTA tree;
  tree.setString("s", text);
  TestTempDir scratch("rosexml");
  scratch.put("bytes.xml", tree.exportXML("t"));
  const std::string path = scratch.path("bytes.xml");
  int status = 0;
  std::string out = xmllint("--xpath 'string(//v[@n=\"s\"])' '" + path + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, text);
}

}  // namespace
