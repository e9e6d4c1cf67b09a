/*
 * Tests the tree's read side against one fixture tree that holds one member of each type, each
 * named by its type letter, plus a nested tree and a flag. A table of getter families runs the
 * four forms of every typed getter on misses, bad indexes and present members. It compares results
 * as text and checks the error reports recorded by the test base. Further tests cover defaults on
 * members of the wrong type, ownership of getRosetta copies, value addresses, type tests,
 * comparison and tags.
 */
#include <memory>

#include "rosebase.h"
#include "rosetta_test_util.h"

namespace {

class RosettaAccessTest : public RosettaTest {
 protected:
  // Members are set in this order, so index 0 is "i" and index 1 is "l", which later tests use
  // directly. forgetReports at the end keeps setup reports out of every test.
  void SetUp() override {
    RosettaTest::SetUp();
    // nested ends with SetUp, so the later reads of R.x depend on setRosetta storing its own copy.
    ROSETTA nested;
    nested.setInt("x", 1);
    const unsigned char abc[] = {'a', 'b', 'c'};
    tree.setInt("i", 5);
    tree.setLint("l", 1LL << 40);
    tree.setBool("b", true);
    tree.setReal("r", 2.5);
    tree.setString("s", "text");
    tree.setDate("d", XDATE(2010, 1, 5));
    tree.setTime("t", XTIME(2010, 1, 5, 9, 5, 30));
    tree.setBinob("o", XBINOB(3, abc));
    tree.setRosetta("R", &nested);
    tree.setFlag("f");
    forgetReports();
  }
  ROSETTA tree;
};

// One getter family: the four forms on a miss and on a present member.
struct Family {
  // Each family renders every result as a string, so one table and one set of expectations serve
  // all types. getter is also the name expected in the index report.
  std::string getter;
  std::string present;  // a member the getter reads as it is
  std::string value;    // its result there
  std::string error;    // the result of a miss
  // The four lambdas call the by-path, by-index, default-by-path and default-by-index forms, the
  // default forms with a fixed default that defaultText mirrors.
  std::function<std::string(const ROSETTA&, const std::string&)> byPath;
  std::function<std::string(const ROSETTA&, int)> byIndex;
  std::function<std::string(const ROSETTA&, const std::string&)> defaultByPath;
  std::function<std::string(const ROSETTA&, int)> defaultByIndex;
};

// The binob a miss returns is invalid and renders as "invalid"; a valid one renders as its base64
// text.
std::string binobText(const XBINOB& b) { return b.isValid() ? b.extractBase64() : "invalid"; }

std::string treeText(ROSETTA* copy) {
  // Takes ownership of the tree getRosetta returns and deletes it, keeping only its member count;
  // the nested tree holds one member, hence "tree:1".
  std::unique_ptr<ROSETTA> owned(copy);
  return owned ? "tree:" + std::to_string(owned->count()) : "null";
}

// A sentinel passed as the getRosetta default; comparing the result against its address tells a
// returned default from a copy.
ROSETTA g_default_tree;

const std::vector<Family>& families() {
  // Built once. Per family: getter name, the member it reads, the expected text there, and the
  // expected text of a miss.
  static const std::vector<Family> all = {
      {"getInt", "i", "5", "-9991999",
       [](const ROSETTA& t, const std::string& p) { return std::to_string(t.getInt(p)); },
       [](const ROSETTA& t, int i) { return std::to_string(t.getInt(i)); },
       [](const ROSETTA& t, const std::string& p) { return std::to_string(t.getIntDefault(p, 77)); },
       [](const ROSETTA& t, int i) { return std::to_string(t.getIntDefault(i, 77)); }},
      {"getLint", "l", "1099511627776", "-9991999",
       [](const ROSETTA& t, const std::string& p) { return std::to_string(t.getLint(p)); },
       [](const ROSETTA& t, int i) { return std::to_string(t.getLint(i)); },
       [](const ROSETTA& t, const std::string& p) { return std::to_string(t.getLintDefault(p, 77)); },
       [](const ROSETTA& t, int i) { return std::to_string(t.getLintDefault(i, 77)); }},
      {"getBool", "b", "1", "0",
       [](const ROSETTA& t, const std::string& p) { return std::to_string(t.getBool(p)); },
       [](const ROSETTA& t, int i) { return std::to_string(t.getBool(i)); },
       [](const ROSETTA& t, const std::string& p) {
         return std::to_string(t.getBoolDefault(p, true));
       },
       [](const ROSETTA& t, int i) { return std::to_string(t.getBoolDefault(i, true)); }},
      {"getReal", "r", "2.5", "-9.991999",
       [](const ROSETTA& t, const std::string& p) { return rosettaTestNumber(t.getReal(p)); },
       [](const ROSETTA& t, int i) { return rosettaTestNumber(t.getReal(i)); },
       [](const ROSETTA& t, const std::string& p) {
         return rosettaTestNumber(t.getRealDefault(p, 77));
       },
       [](const ROSETTA& t, int i) { return rosettaTestNumber(t.getRealDefault(i, 77)); }},
      {"getString", "s", "text", "",
       [](const ROSETTA& t, const std::string& p) { return t.getString(p); },
       [](const ROSETTA& t, int i) { return t.getString(i); },
       [](const ROSETTA& t, const std::string& p) { return t.getStringDefault(p, "77"); },
       [](const ROSETTA& t, int i) { return t.getStringDefault(i, "77"); }},
      {"getDate", "d", "2010-01-05", "1800-01-01",
       [](const ROSETTA& t, const std::string& p) { return t.getDate(p).iso(); },
       [](const ROSETTA& t, int i) { return t.getDate(i).iso(); },
       [](const ROSETTA& t, const std::string& p) {
         return t.getDateDefault(p, XDATE(2027, 7, 7)).iso();
       },
       [](const ROSETTA& t, int i) { return t.getDateDefault(i, XDATE(2027, 7, 7)).iso(); }},
      {"getTime", "t", "2010-01-05T09:05:30", "1800-01-01T00:00:00",
       [](const ROSETTA& t, const std::string& p) { return t.getTime(p).iso(); },
       [](const ROSETTA& t, int i) { return t.getTime(i).iso(); },
       [](const ROSETTA& t, const std::string& p) {
         return t.getTimeDefault(p, XTIME(2030, 7, 7, 7, 7, 7)).iso();
       },
       [](const ROSETTA& t, int i) {
         return t.getTimeDefault(i, XTIME(2030, 7, 7, 7, 7, 7)).iso();
       }},
      {"getBinob", "o", "YWJj", "invalid",
       [](const ROSETTA& t, const std::string& p) { return binobText(t.getBinob(p)); },
       [](const ROSETTA& t, int i) { return binobText(t.getBinob(i)); },
       [](const ROSETTA& t, const std::string& p) {
         const unsigned char n7[] = {'7', '7'};
         return binobText(t.getBinobDefault(p, XBINOB(2, n7)));
       },
       [](const ROSETTA& t, int i) {
         const unsigned char n7[] = {'7', '7'};
         return binobText(t.getBinobDefault(i, XBINOB(2, n7)));
       }},
      {"getRosetta", "R", "tree:1", "null",
       [](const ROSETTA& t, const std::string& p) { return treeText(t.getRosetta(p)); },
       [](const ROSETTA& t, int i) { return treeText(t.getRosetta(i)); },
       [](const ROSETTA& t, const std::string& p) {
         // The default is recognised by address; any other result goes through treeText, which
         // takes ownership.
         return t.getRosettaDefault(p, &g_default_tree) == &g_default_tree
                    ? std::string("default")
                    : treeText(t.getRosettaDefault(p, &g_default_tree));
       },
       [](const ROSETTA& t, int i) {
         return t.getRosettaDefault(i, &g_default_tree) == &g_default_tree
                    ? std::string("default")
                    : treeText(t.getRosettaDefault(i, &g_default_tree));
       }},
  };
  return all;
}

// The default each family's default forms pass.
std::string defaultText(const std::string& getter) {
  // Every default differs from its family's miss result, so a default form that fell back to the
  // error value would fail. getBool's default true renders as "1", and "Nzc=" is the base64 text
  // binobText gives for the two-byte default.
  if (getter == "getBool") return "1";
  if (getter == "getDate") return "2027-07-07";
  if (getter == "getTime") return "2030-07-07T07:07:07";
  if (getter == "getBinob") return "Nzc=";
  if (getter == "getRosetta") return "default";
  return "77";
}

TEST_F(RosettaAccessTest, GettersOnMissingMembersAndBadIndexes) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.getter);
    // A top-level miss and a miss inside the nested tree. Each must give exactly one code-4 report
    // from the plain form and none from the default form.
    for (const std::string& path : {std::string("nope"), std::string("R.nope")}) {
      forgetReports();
      EXPECT_EQ(family.byPath(tree, path), family.error);
      ASSERT_EQ(g_rosetta_errors.size(), 1u) << path;
      EXPECT_EQ(g_rosetta_errors[0].code, 4);
      // R.nope is missed, and reported, by the nested tree as "nope".
      EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: member \"nope\" not found");
      // The report records the tree that missed: tree itself for "nope", and the stored nested
      // tree for "R.nope", reached through pointerRosetta.
      EXPECT_EQ(g_rosetta_errors[0].tree,
                path == "nope" ? &tree : static_cast<const ROSETTA*>(tree.pointerRosetta("R")));
      forgetReports();
      EXPECT_EQ(family.defaultByPath(tree, path), defaultText(family.getter));
      EXPECT_TRUE(g_rosetta_errors.empty());
    }
    // Indexes just past the end, negative, and far beyond; each is out of range for the ten-member
    // tree.
    for (int index : {tree.count(), -1, 1 << 30}) {
      forgetReports();
      EXPECT_EQ(family.byIndex(tree, index), family.error);
      ASSERT_EQ(g_rosetta_errors.size(), 1u) << index;
      EXPECT_EQ(g_rosetta_errors[0].code, 4);
      // The report text carries the getter name, which is why the getters pass #Name to
      // atReported.
      EXPECT_EQ(g_rosetta_errors[0].message,
                "ROSETTA Error: " + family.getter + ", index out-of-range");
      forgetReports();
      EXPECT_EQ(family.defaultByIndex(tree, index), defaultText(family.getter));
      EXPECT_TRUE(g_rosetta_errors.empty());
    }
  }
}

TEST_F(RosettaAccessTest, GettersOnPresentMembers) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.getter);
    int index = -1;
    // Finds the present member's index by name, so the by-index forms read the same member as the
    // path forms.
    for (int i = 0; i < tree.count(); ++i) {
      if (tree.getName(i) == family.present) index = i;
    }
    EXPECT_EQ(family.byPath(tree, family.present), family.value);
    EXPECT_EQ(family.byIndex(tree, index), family.value);
    // The default forms of getRosetta are not run on a present member here;
    // GetRosettaHandsOutAnIndependentCopy runs them with ownership taken.
    if (family.getter != "getRosetta") {
      EXPECT_EQ(family.defaultByPath(tree, family.present), family.value);
      EXPECT_EQ(family.defaultByIndex(tree, index), family.value);
    }
    EXPECT_TRUE(g_rosetta_errors.empty());
  }
  EXPECT_EQ(tree.getInt("R.x"), 1);
  // getString converts other types: the int 5 reads as "5", and a nested tree reads as its text
  // form.
  EXPECT_EQ(tree.getString("i"), "5");
  EXPECT_EQ(tree.getString("R"), "[1&i#x=1]");
}

// A default does not cover a member of the wrong type: error 5 and the
// error value, not the default.
TEST_F(RosettaAccessTest, DefaultGetterOnUnconvertibleMember) {
  // s holds text, which the int getter refuses. The default 77 does not apply, because the member
  // exists.
  EXPECT_EQ(tree.getIntDefault("s", 77), -9991999);
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 5);
  EXPECT_EQ(g_rosetta_errors[0].message, memberError("s", "cannot return integer value"));
  // For getRosetta and getDate the wrong-type result is null and the error date, each with its own
  // code-5 report.
  EXPECT_EQ(tree.getRosettaDefault("i", &g_default_tree), nullptr);
  EXPECT_EQ(tree.getDateDefault("i", XDATE(2027, 7, 7)).iso(), "1800-01-01");
  EXPECT_EQ(errorCodes(), (std::vector<int>{5, 5, 5}));
}

TEST_F(RosettaAccessTest, GetRosettaHandsOutAnIndependentCopy) {
  // The default form on a present member returns a new tree owned by the caller, distinct from
  // both the sentinel and the stored nested tree.
  std::unique_ptr<ROSETTA> copy(tree.getRosettaDefault("R", &g_default_tree));
  ASSERT_NE(copy.get(), &g_default_tree);
  ASSERT_NE(copy.get(), tree.pointerRosetta("R"));
  // Changing and growing the copy leaves the stored nested tree as it was.
  copy->setInt("x", 100);
  copy->setFlag("added");
  EXPECT_EQ(tree.getInt("R.x"), 1);
  EXPECT_FALSE(tree.exists("R.added"));
}

TEST_F(RosettaAccessTest, Addresses) {
  struct Case {
    std::string what;
    std::function<const void*(const ROSETTA&, const std::string&)> byPath;
    std::function<const void*(const ROSETTA&, int)> byIndex;
    std::string member;    // the member whose value it addresses
    // False only for pointerRosetta, whose index form uses the unreported lookup.
    bool indexReports;
  };
  const std::vector<Case> cases = {
      {"pointerString",
       [](const ROSETTA& t, const std::string& p) -> const void* { return t.pointerString(p); },
       [](const ROSETTA& t, int i) -> const void* { return t.pointerString(i); }, "s", true},
      {"pointerDate",
       [](const ROSETTA& t, const std::string& p) -> const void* { return t.pointerDate(p); },
       [](const ROSETTA& t, int i) -> const void* { return t.pointerDate(i); }, "d", true},
      {"pointerTime",
       [](const ROSETTA& t, const std::string& p) -> const void* { return t.pointerTime(p); },
       [](const ROSETTA& t, int i) -> const void* { return t.pointerTime(i); }, "t", true},
      {"pointerBinob",
       [](const ROSETTA& t, const std::string& p) -> const void* { return t.pointerBinob(p); },
       [](const ROSETTA& t, int i) -> const void* { return t.pointerBinob(i); }, "o", true},
      {"pointerRosetta",
       [](const ROSETTA& t, const std::string& p) -> const void* { return t.pointerRosetta(p); },
       [](const ROSETTA& t, int i) -> const void* { return t.pointerRosetta(i); }, "R", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int index = -1;
    for (int i = 0; i < tree.count(); ++i) {
      if (tree.getName(i) == c.member) index = i;
    }
    forgetReports();
    EXPECT_NE(c.byPath(tree, c.member), nullptr);
    // Index and path forms reach the same stored value, so the addresses compare equal.
    EXPECT_EQ(c.byIndex(tree, index), c.byPath(tree, c.member));
    EXPECT_EQ(c.byPath(tree, "i"), nullptr);  // another type: silent
    // Index 0 is the int "i", so in every case this is a wrong-type member and gives null with no
    // report.
    EXPECT_EQ(c.byIndex(tree, 0), nullptr);
    EXPECT_TRUE(g_rosetta_errors.empty());
    // A path miss is the only case here that reports, with code 4 from the lookup.
    EXPECT_EQ(c.byPath(tree, "nope"), nullptr);
    EXPECT_EQ(errorCodes(), (std::vector<int>{4}));
    forgetReports();
    // One past the end is reported under the getter's name, except by pointerRosetta.
    EXPECT_EQ(c.byIndex(tree, tree.count()), nullptr);
    if (c.indexReports) {
      ASSERT_EQ(g_rosetta_errors.size(), 1u);
      EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: " + c.what + ", index out-of-range");
    } else {
      EXPECT_TRUE(g_rosetta_errors.empty());
    }
  }
  // The addresses reach the stored values.
  *tree.pointerString("s") = "changed";
  EXPECT_EQ(tree.getString("s"), "changed");
  // pointerRosetta gives the stored nested tree itself, so the new member shows through a nested
  // path, unlike a change to a getRosetta copy.
  tree.pointerRosetta("R")->setInt("y", 2);
  EXPECT_EQ(tree.getInt("R.y"), 2);
  // The date is changed in place; 2020-02-29 is a valid leap day and reads back unchanged.
  tree.pointerDate("d")->set(2020, 2, 29);
  EXPECT_EQ(tree.getDate("d").iso(), "2020-02-29");

  forgetReports();
  // pointerRoseBase reports nothing for a miss or a bad index, and it reaches nested members by
  // path.
  EXPECT_EQ(tree.pointerRoseBase("nope"), nullptr);
  EXPECT_EQ(tree.pointerRoseBase(-1), nullptr);
  EXPECT_EQ(tree.pointerRoseBase(tree.count()), nullptr);
  EXPECT_EQ(tree.pointerRoseBase("R.x")->getInt(), 1);
  EXPECT_EQ(tree.pointerRoseBase(0)->getName(), "i");
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaAccessTest, TypesAndExistence) {
  const std::vector<std::pair<std::string, char>> letters = {
      {"i", 'i'}, {"l", 'l'}, {"b", 'b'}, {"r", 'r'}, {"s", 's'}, {"d", 'd'},
      {"t", 't'}, {"o", 'o'}, {"R", 'R'}, {"f", 'f'}, {"R.x", 'i'}, {"nope", 0}};
  // Each path is checked against every test: exactly one is true for a present member, and all are
  // false for "nope", whose type is 0.
  for (const auto& [path, letter] : letters) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tree.getType(path), letter);
    EXPECT_EQ(tree.exists(path), letter != 0);
    EXPECT_EQ(tree.isInt(path), letter == 'i');
    EXPECT_EQ(tree.isLint(path), letter == 'l');
    EXPECT_EQ(tree.isBool(path), letter == 'b');
    EXPECT_EQ(tree.isReal(path), letter == 'r');
    EXPECT_EQ(tree.isString(path), letter == 's');
    EXPECT_EQ(tree.isDate(path), letter == 'd');
    EXPECT_EQ(tree.isTime(path), letter == 't');
    EXPECT_EQ(tree.isBinob(path), letter == 'o');
    EXPECT_EQ(tree.isRosetta(path), letter == 'R');
    EXPECT_EQ(tree.flagExists(path), letter == 'f');
  }
  for (int i = 0; i < tree.count(); ++i) {
    char letter = static_cast<char>(tree.getType(i));
    // Member names are their type letters, so the first character of each name must equal the type
    // found by index.
    EXPECT_EQ(letter, tree.getName(i)[0]);
    EXPECT_EQ(tree.isInt(i), letter == 'i');
    EXPECT_EQ(tree.isRosetta(i), letter == 'R');
    EXPECT_EQ(tree.isBinob(i), letter == 'o');
  }
  // Bad indexes give type 0 and the empty name, silently.
  EXPECT_EQ(tree.getType(tree.count()), 0);
  EXPECT_EQ(tree.getType(-1), 0);
  EXPECT_EQ(tree.getName(tree.count()), "");
  EXPECT_EQ(tree.getName(-1), "");
  EXPECT_FALSE(tree.isString(-1));
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaAccessTest, Comparison) {
  ROSETTA a;
  ROSETTA b;
  // Two empty trees are equal.
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_TRUE(a == b);
  a.setInt("x", 1);
  a.setString("y", "v");
  b.setString("y", "v");
  b.setInt("x", 1);
  // Insertion order does not matter, only names and values.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  b.setInt("x", 2);
  EXPECT_TRUE(a != b);

  ROSETTA wide;
  wide.setLint("x", 1);
  wide.setString("y", "v");
  // Same names and count, but an int against a long long: unequal.
  EXPECT_FALSE(a == wide);
  ROSETTA fewer;
  fewer.setInt("x", 1);
  EXPECT_FALSE(a == fewer);
  ROSETTA renamed;
  renamed.setInt("x", 1);
  renamed.setString("z", "v");
  // Same count and values under another name: a's "y" is not found in renamed.
  EXPECT_FALSE(a == renamed);
  EXPECT_FALSE(a.isEqual(nullptr));

  // Names are looked up by the other tree's case rule.
  ROSETTA folded;
  folded.caseSensitive(false);
  folded.setInt("X", 1);
  folded.setString("Y", "v");
  ROSETTA upper;
  upper.setInt("X", 1);
  upper.setString("Y", "v");
  // The spelling is the same on both sides, yet equality is expected only when folded is the tree
  // doing the lookup.
  EXPECT_TRUE(upper.isEqual(&folded));
  EXPECT_FALSE(folded.isEqual(&upper));

  // A copy compares equal, nested tree included. Changing a value inside the copy's nested tree
  // makes them unequal, so the copy does not share it with tree.
  ROSETTA copy(tree);
  EXPECT_TRUE(copy == tree);
  copy.pointerRosetta("R")->setInt("x", 2);
  EXPECT_FALSE(copy == tree);
}

TEST_F(RosettaAccessTest, TagsThroughTheTree) {
  // Every tag call on a miss or a bad index returns false and reports nothing.
  EXPECT_FALSE(tree.attachTag("nope", "w"));
  EXPECT_FALSE(tree.attachTag(tree.count(), "w"));
  EXPECT_FALSE(tree.hasTag("nope", "w"));
  EXPECT_FALSE(tree.removeTag(-1, "w"));
  EXPECT_FALSE(tree.hasTag("i", "w"));
  EXPECT_TRUE(tree.attachTag("i", "w"));
  EXPECT_TRUE(tree.hasTag("i", "w"));
  EXPECT_TRUE(tree.hasTag(0, "w"));
  // A path reaches into the nested tree, and the tag lands on the stored member there.
  EXPECT_TRUE(tree.attachTag("R.x", "deep"));
  EXPECT_TRUE(tree.pointerRosetta("R")->hasTag("x", "deep"));
  // Removing a tag the member lacks still returns true, as passed on from the member's removeTag.
  EXPECT_TRUE(tree.removeTag("i", "absent"));
  EXPECT_TRUE(tree.removeTag(0, "w"));
  EXPECT_FALSE(tree.hasTag(0, "w"));
  // Index 1 is "l", by the fixture's insertion order.
  EXPECT_TRUE(tree.attachTag(1, "on_l"));
  EXPECT_TRUE(tree.hasTag("l", "on_l"));
  EXPECT_TRUE(g_rosetta_errors.empty());
}

}  // namespace
