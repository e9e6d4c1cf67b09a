/*
 * Tests for the tree members. They cover name checks and ordering, the table of getters that
 * convert or refuse, each type's text form, the setters, equality, copying with tags and deep
 * trees, copy-on-write binary objects, tags, and nested-tree sorting and self-assignment. They
 * also check the per-thread memory pool across threads. Each case clears the recorded reports with
 * forgetReports and then checks g_rosetta_errors for the expected codes and messages, built with
 * memberError from the member's name. Refusals report code 5, bad names code 1.
 */
#include "rosebase.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "rosetta_test_util.h"

namespace {

// fillAllTypes names every member by its type letter. The getter and setter matrices depend on
// this: the member name is the key they match against the converts table and each setter's accepts
// field.
class RoseBaseTest : public RosettaTest {
 protected:
  // One member of each type, in a tree that owns them.
  void fillAllTypes(ROSETTA* tree) {
    ROSETTA nested;
    nested.setInt("x", 1);
    // No terminating NUL is needed because XBINOB is given the length 3; the tables expect these
    // bytes in base64 as "YWJj".
    const unsigned char abc[] = {'a', 'b', 'c'};
    tree->setFlag("f");
    tree->setInt("i", 7);
    tree->setLint("l", 7);
    tree->setBool("b", true);
    tree->setReal("r", 2.5);
    tree->setString("s", "5");
    // The date and the date-time share a day, so converting between them gives 2010-01-05 one way
    // and 2010-01-05T00:00:00 the other.
    tree->setDate("d", XDATE(2010, 1, 5));
    tree->setTime("t", XTIME(2010, 1, 5, 9, 5, 30));
    tree->setBinob("o", XBINOB(3, abc));
    // The nested member holds a one-member tree, which the getter table expects as "tree:1" and
    // the text table as "[1&i#x=1]".
    tree->setRosetta("R", &nested);
  }
};

TEST_F(RoseBaseTest, NameRules) {
  // stored is the name as kept after the owner's case rule; reports lists the expected message
  // texts in the order they are raised.
  struct Case {
    std::string name;
    bool caseSensitive;
    bool valid;
    std::string stored;
    std::vector<std::string> reports;  // texts after the member prefix
  };
  const std::string kEmpty = "name cannot be empty/blank";
  const std::string kBad = "names must be alphanumeric+underscores only";
  // A case-insensitive owner lower-cases a valid name, so "A_1_z9" is stored as "a_1_z9". Refused
  // names are stored unchanged. The empty name raises two reports, kEmpty then kBad. Non-ASCII
  // bytes and an embedded NUL both fail the alphanumeric-and-underscore rule.
  const std::vector<Case> cases = {
      {"abc", true, true, "abc", {}},
      {"Abc", true, true, "Abc", {}},
      {"Abc", false, true, "abc", {}},
      {"A_1_z9", false, true, "a_1_z9", {}},
      {"_", true, true, "_", {}},
      {"", true, false, "", {kEmpty, kBad}},
      {"a.b", true, false, "a.b", {kBad}},
      {"a b", true, false, "a b", {kBad}},
      {"a-b", true, false, "a-b", {kBad}},
      {"caf\xc3\xa9", true, false, "caf\xc3\xa9", {kBad}},
      {std::string("a\0b", 3), true, false, std::string("a\0b", 3), {kBad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    forgetReports();
    ROSETTA owner;
    owner.caseSensitive(c.caseSensitive);
    // A refused name still builds the member, but it is marked invalid and, as checked last, so is
    // its owner.
    ROSE_INT member(&owner, c.name, 1);
    EXPECT_EQ(member.isValid(), c.valid);
    EXPECT_EQ(member.getName(), c.stored);
    EXPECT_EQ(ROSE_BASE::isAllowableName(c.name), c.valid);
    // ASSERT stops the case if the count differs, so the loop below never indexes past the
    // recorded reports.
    ASSERT_EQ(g_rosetta_errors.size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(g_rosetta_errors[i].code, 1);
      EXPECT_EQ(g_rosetta_errors[i].message, memberError(c.name, c.reports[i]));
    }
    EXPECT_EQ(owner.isValid(), c.valid);
  }
}

// rename applies the owner's case rule like the constructor. A refused rename keeps the old name
// but marks the member invalid. Its message is prefixed with the current name and reads
// "new_name", not the constructor's "name".
TEST_F(RoseBaseTest, RenameChecksTheNewName) {
  ROSETTA owner;
  owner.caseSensitive(false);
  ROSE_INT member(&owner, "a", 1);
  EXPECT_TRUE(member.rename("NewName"));
  EXPECT_EQ(member.getName(), "newname");
  EXPECT_TRUE(g_rosetta_errors.empty());

  EXPECT_FALSE(member.rename(""));
  EXPECT_FALSE(member.isValid());
  EXPECT_EQ(lastError(), memberError("newname", "new_name cannot be empty/blank"));
  EXPECT_FALSE(member.rename("x.y"));
  EXPECT_EQ(lastError(), memberError("newname", "names must be alphanumeric+underscores only"));
  EXPECT_EQ(member.getName(), "newname");
  EXPECT_EQ(errorCodes(), (std::vector<int>{1, 1}));
}

// Byte order, not alphabetical: 'B' (0x42) sorts before 'a' (0x61), "a" precedes "a_" as its
// prefix, and '_' (0x5F) is below 'a', so "a_" comes before "aa".
TEST_F(RoseBaseTest, NamesOrderAsUnsignedBytes) {
  ROSETTA owner;
  const std::vector<std::string> ascending = {"B", "a", "a_", "aa", "b"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    ROSE_FLAG lower(&owner, ascending[i]);
    ROSE_FLAG higher(&owner, ascending[i + 1]);
    EXPECT_LT(lower.compareName(&higher), 0) << ascending[i];
    EXPECT_TRUE(lower.lessThan(&higher));
    EXPECT_TRUE(higher.greaterThan(&lower));
    // ROSETTA_compare acts as a strict less-than: true for the lower member, false with the
    // arguments swapped.
    EXPECT_TRUE(ROSETTA_compare(&lower, &higher));
    EXPECT_FALSE(ROSETTA_compare(&higher, &lower));
    EXPECT_EQ(lower.compareName(&lower), 0);
  }
}

// Every getter on every type: the conversions listed convert, every other
// combination refuses with error 5 and the tree's error value.
TEST_F(RoseBaseTest, GetterConversionMatrix) {
  ROSETTA tree;
  fillAllTypes(&tree);

  // The result of one getter as text, so that one table holds them all.
  auto call = [](const ROSE_BASE* m, const std::string& getter) -> std::string {
    // Renders every getter's result as text so one table of strings holds both conversions and
    // refusal values. Any getter name not matched falls through to getRosetta.
    if (getter == "getInt") return std::to_string(m->getInt());
    if (getter == "getLint") return std::to_string(m->getLint());
    if (getter == "getBool") return m->getBool() ? "true" : "false";
    if (getter == "getReal") return rosettaTestNumber(m->getReal());
    if (getter == "getDate") return m->getDate().iso();
    if (getter == "getTime") return m->getTime().iso();
    if (getter == "getBinob") {
      XBINOB b = m->getBinob();
      return b.isValid() ? "bytes:" + b.extractBase64() : "invalid";
    }
    // getRosetta returns a new tree the caller owns; a refusing member returns null, shown as
    // "null".
    std::unique_ptr<ROSETTA> copy(m->getRosetta());
    return copy ? "tree:" + std::to_string(copy->count()) : "null";
  };
  // For each getter: the message text and, as text, the value a refusing getter returns.
  const std::map<std::string, std::pair<std::string, std::string>> refusals = {
      {"getInt", {"cannot return integer value", "-9991999"}},
      {"getLint", {"cannot return LINT value", "-9991999"}},
      {"getBool", {"cannot return bool value", "false"}},
      {"getReal", {"cannot return real value", "-9.991999"}},
      {"getDate", {"cannot return Date value", "1800-01-01"}},
      {"getTime", {"cannot return Time value", "1800-01-01T00:00:00"}},
      {"getBinob", {"cannot return Binob value", "invalid"}},
      {"getRosetta", {"cannot return ROSETTA value", "null"}},
  };
  // Only these pairs convert; every other combination must refuse. For example the bool converts
  // through getInt to "1" but not through getLint or getReal, and the real has no integer getter.
  const std::map<std::pair<std::string, std::string>, std::string> converts = {
      {{"i", "getInt"}, "7"},          {{"i", "getLint"}, "7"},
      {{"i", "getReal"}, "7"},         {{"l", "getLint"}, "7"},
      {{"l", "getReal"}, "7"},         {{"b", "getInt"}, "1"},
      {{"b", "getBool"}, "true"},      {{"r", "getReal"}, "2.5"},
      {{"d", "getDate"}, "2010-01-05"}, {{"d", "getTime"}, "2010-01-05T00:00:00"},
      {{"t", "getDate"}, "2010-01-05"}, {{"t", "getTime"}, "2010-01-05T09:05:30"},
      {{"o", "getBinob"}, "bytes:YWJj"}, {{"R", "getRosetta"}, "tree:1"},
  };
  // Ten members times eight getters gives eighty checks.
  for (const char* name : {"f", "i", "l", "b", "r", "s", "d", "t", "o", "R"}) {
    for (const auto& [getter, refusal] : refusals) {
      SCOPED_TRACE(std::string(name) + "." + getter);
      forgetReports();
      // A refusal marks the tree invalid, so validity is reset before each call to keep one case
      // from leaking into the next.
      tree.forceValid();
      auto expected = converts.find({name, getter});
      std::string result = call(tree.pointerRoseBase(std::string(name)), getter);
      if (expected != converts.end()) {
        EXPECT_EQ(result, expected->second);
        EXPECT_TRUE(g_rosetta_errors.empty());
        EXPECT_TRUE(tree.isValid());
      } else {
        EXPECT_EQ(result, refusal.second);
        ASSERT_EQ(g_rosetta_errors.size(), 1u);
        EXPECT_EQ(g_rosetta_errors[0].code, 5);
        EXPECT_EQ(g_rosetta_errors[0].message, memberError(name, refusal.first));
        EXPECT_FALSE(tree.isValid());
        // The refusal invalidates the tree but leaves the member itself valid.
        EXPECT_TRUE(tree.pointerRoseBase(std::string(name))->isValid());
      }
    }
  }
}

// Edge values: false prints as "F", an empty binary object as "", a nested tree in its serialized
// form, and a date before 1800 as "ERROR". None of these raises a report, as the final check
// shows.
TEST_F(RoseBaseTest, GetStringOfEveryType) {
  ROSETTA tree;
  fillAllTypes(&tree);
  tree.setReal("tenth", 0.1);
  tree.setReal("big", 1e20);
  tree.setBool("no", false);
  tree.setString("raw", "a b&c");
  tree.setBinob("empty", XBINOB());
  tree.setDate("bad_date", XDATE(1799, 12, 31));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"f", ""},          {"i", "7"},           {"l", "7"},
      {"b", "T"},         {"no", "F"},          {"r", "2.5"},
      {"tenth", "0.1"},   {"big", "1e+20"},     {"s", "5"},
      {"raw", "a b&c"},   {"d", "2010-01-05"},  {"t", "2010-01-05T09:05:30"},
      {"o", "YWJj"},      {"empty", ""},        {"R", "[1&i#x=1]"},
      {"bad_date", "ERROR"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(tree.pointerRoseBase(name)->getString(), text) << name;
  }
  EXPECT_TRUE(g_rosetta_errors.empty());
}

// Every base setter on every type: a member accepts only its own, the others
// refuse with error 5 and leave the value as it was.
TEST_F(RoseBaseTest, SetterMatrix) {
  // The tree offered to setRosetta; it is never changed.
  ROSETTA other;
  other.setInt("q", 9);
  const XTIME when(2011, 2, 3, 4, 5, 6);
  struct Setter {
    std::string accepts;  // the member name (its type letter) that accepts it
    std::string refusal;  // text after the member prefix
    std::function<bool(ROSE_BASE*)> call;
  };
  // setDate and setBinob are not in this list, so the date and binary members refuse every row.
  // Each refusal text shows the offered value: 5 as "(5)", true as "(True)", text quoted.
  const std::vector<Setter> setters = {
      {"f", "is not a Flag", [](ROSE_BASE* m) { return m->setFlag(); }},
      {"i", "cannot accept integer (5) value", [](ROSE_BASE* m) { return m->setInt(5); }},
      {"l", "cannot accept LINT (-3) value", [](ROSE_BASE* m) { return m->setLint(-3); }},
      {"b", "cannot accept bool (True) value", [](ROSE_BASE* m) { return m->setBool(true); }},
      {"r", "cannot accept real (2.25) value", [](ROSE_BASE* m) { return m->setReal(2.25); }},
      {"s", "cannot accept string value \"q\"", [](ROSE_BASE* m) { return m->setString("q"); }},
      {"t", "cannot accept Time value \"2011-02-03T04:05:06\"",
       [&](ROSE_BASE* m) { return m->setTime(when); }},
      {"R", "cannot accept ROSETTA (non-NULL) value",
       [&](ROSE_BASE* m) { return m->setRosetta(&other); }},
  };
  for (const char* name : {"f", "i", "l", "b", "r", "s", "d", "t", "o", "R"}) {
    for (const Setter& setter : setters) {
      SCOPED_TRACE(std::string(name) + " <- " + setter.refusal);
      // A fresh tree per pair, since an accepted setter changes the value that the next pair's
      // refusal check compares against.
      ROSETTA tree;
      fillAllTypes(&tree);
      forgetReports();
      ROSE_BASE* member = tree.pointerRoseBase(std::string(name));
      std::string before = member->getString();
      bool accepted = setter.call(member);
      if (setter.accepts == name) {
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(g_rosetta_errors.empty());
      } else {
        EXPECT_FALSE(accepted);
        ASSERT_EQ(g_rosetta_errors.size(), 1u);
        EXPECT_EQ(g_rosetta_errors[0].code, 5);
        EXPECT_EQ(g_rosetta_errors[0].message, memberError(name, setter.refusal));
        EXPECT_EQ(member->getString(), before);
      }
      // Neither accepting nor refusing invalidates the member.
      EXPECT_TRUE(member->isValid());
    }
  }
}

TEST_F(RoseBaseTest, AcceptedSettersStoreTheirValues) {
  ROSETTA tree;
  fillAllTypes(&tree);
  ROSETTA replacement;
  replacement.setString("z", "new");
  const unsigned char xy[] = {'x', 'y'};
  EXPECT_TRUE(tree.pointerRoseBase("i")->setInt(-4));
  // 1 << 40 is beyond int range, so this shows the LINT member keeps all 64 bits.
  EXPECT_TRUE(tree.pointerRoseBase("l")->setLint(1LL << 40));
  EXPECT_TRUE(tree.pointerRoseBase("b")->setBool(false));
  EXPECT_TRUE(tree.pointerRoseBase("r")->setReal(-0.5));
  // Four bytes with a NUL inside; the check below shows none are lost.
  EXPECT_TRUE(tree.pointerRoseBase("s")->setString(std::string("n\0ul", 4)));
  // setDate and setBinob are reached through the concrete member types, not the base.
  EXPECT_TRUE(static_cast<ROSE_XDATE*>(tree.pointerRoseBase("d"))->setDate(XDATE(2001, 2, 3)));
  EXPECT_TRUE(tree.pointerRoseBase("t")->setTime(XTIME(2001, 2, 3, 4, 5, 6)));
  EXPECT_TRUE(static_cast<ROSE_XBINOB*>(tree.pointerRoseBase("o"))->setBinob(XBINOB(2, xy)));
  EXPECT_TRUE(tree.pointerRoseBase("R")->setRosetta(&replacement));
  EXPECT_TRUE(tree.pointerRoseBase("f")->setFlag());
  EXPECT_EQ(tree.getInt("i"), -4);
  EXPECT_EQ(tree.getLint("l"), 1LL << 40);
  EXPECT_FALSE(tree.getBool("b"));
  EXPECT_EQ(tree.getReal("r"), -0.5);
  EXPECT_EQ(tree.getString("s"), std::string("n\0ul", 4));
  EXPECT_EQ(tree.getDate("d").iso(), "2001-02-03");
  EXPECT_EQ(tree.getTime("t").iso(), "2001-02-03T04:05:06");
  EXPECT_EQ(tree.getBinob("o").extractBase64(), "eHk=");
  // The dotted path reads inside the nested tree, which now holds a copy of replacement.
  EXPECT_EQ(tree.getString("R.z"), "new");
  // The cast selects the pointer overload; a null tree is accepted and leaves the member holding
  // an empty tree.
  EXPECT_TRUE(tree.pointerRoseBase("R")->setRosetta(static_cast<const ROSETTA*>(nullptr)));
  EXPECT_TRUE(tree.pointerRosetta("R")->isEmpty());
  EXPECT_TRUE(g_rosetta_errors.empty());
}

// Each assignment form passes its value to the setter for its type and returns that setter's
// result. So a bool or a double given to an int member is refused with the same messages as the
// setters.
TEST_F(RoseBaseTest, AssignmentFormsCallTheSetters) {
  ROSETTA tree;
  ROSE_BASE* s = tree.setStringPRet("s", "old");
  ROSE_BASE* i = tree.setIntPRet("i", 1);
  EXPECT_TRUE(*s = "literal text");  // a literal is text, not a bool
  EXPECT_EQ(tree.getString("s"), "literal text");
  EXPECT_TRUE(*s = std::string("std text"));
  EXPECT_EQ(tree.getString("s"), "std text");
  EXPECT_TRUE(*i = 42);
  EXPECT_EQ(tree.getInt("i"), 42);
  EXPECT_FALSE(*i = true);
  EXPECT_EQ(lastError(), memberError("i", "cannot accept bool (True) value"));
  EXPECT_FALSE(*i = 1.5);
  EXPECT_EQ(lastError(), memberError("i", "cannot accept real (1.5) value"));
  ROSETTA sub;
  sub.setFlag("x");
  // A null tree gives a member with an empty tree. The assignment then takes sub by reference, and
  // setRosetta has an overload for it too.
  ROSE_BASE* r = tree.setRosettaPRet("r", nullptr);
  EXPECT_TRUE(*r = sub);
  EXPECT_TRUE(tree.flagExists("r.x"));
  EXPECT_TRUE(r->setRosetta(sub));
  // The two refused assignments left the integer at 42.
  EXPECT_EQ(tree.getInt("i"), 42);
}

TEST_F(RoseBaseTest, EqualValue) {
  ROSETTA a;
  ROSETTA b;
  ROSETTA one;
  one.setInt("x", 1);
  one.setString("y", "two");
  ROSETTA swapped;
  swapped.setString("y", "two");
  swapped.setInt("x", 1);
  const unsigned char abc[] = {'a', 'b', 'c'};
  struct Case {
    std::function<ROSE_BASE*(ROSETTA*)> left;
    std::function<ROSE_BASE*(ROSETTA*)> right;
    bool equal;
    const char* what;
  };
  // Equality compares type and then value, never names. Int 1 and bool true differ by type, as do
  // int and LINT. NaN is unequal to itself, while 0 and -0 are equal. Bytes after a NUL count, a
  // flag is not empty text, and nested trees match whatever their member order. A tree differs
  // from an empty one.
  const std::vector<Case> cases = {
      {[](ROSETTA* t) { return t->setIntPRet("v", 1); },
       [](ROSETTA* t) { return t->setBoolPRet("v", true); }, false, "int 1 vs bool true"},
      {[](ROSETTA* t) { return t->setIntPRet("v", 1); },
       [](ROSETTA* t) { return t->setLintPRet("v", 1); }, false, "int vs 64-bit"},
      {[](ROSETTA* t) { return t->setIntPRet("v", 3); },
       [](ROSETTA* t) { return t->setIntPRet("w", 3); }, true, "names not compared"},
      {[](ROSETTA* t) { return t->setRealPRet("v", NAN); },
       [](ROSETTA* t) { return t->setRealPRet("v", NAN); }, false, "NaN"},
      {[](ROSETTA* t) { return t->setRealPRet("v", 0.0); },
       [](ROSETTA* t) { return t->setRealPRet("v", -0.0); }, true, "0 and -0"},
      {[](ROSETTA* t) { return t->setStringPRet("v", std::string("a\0b", 3)); },
       [](ROSETTA* t) { return t->setStringPRet("v", std::string("a\0c", 3)); }, false,
       "bytes after a NUL"},
      {[](ROSETTA* t) { return t->setFlagPRet("v"); },
       [](ROSETTA* t) { return t->setFlagPRet("w"); }, true, "two flags"},
      {[](ROSETTA* t) { return t->setFlagPRet("v"); },
       [](ROSETTA* t) { return t->setStringPRet("v", ""); }, false, "flag vs empty text"},
      {[](ROSETTA* t) { return t->setDatePRet("v", XDATE(2010, 1, 5)); },
       [](ROSETTA* t) { return t->setDatePRet("v", XDATE("05/01/2010")); }, true, "dates"},
      {[](ROSETTA* t) { return t->setDatePRet("v", XDATE(2010, 1, 5)); },
       [](ROSETTA* t) { return t->setTimePRet("v", XTIME(2010, 1, 5, 0, 0, 0)); }, false,
       "date vs date-time"},
      {[&](ROSETTA* t) { return t->setBinobPRet("v", XBINOB(3, abc)); },
       [&](ROSETTA* t) { return t->setBinobPRet("v", XBINOB(3, abc)); }, true,
       "distinct objects with the same bytes"},
      {[&](ROSETTA* t) { return t->setRosettaPRet("v", &one); },
       [&](ROSETTA* t) { return t->setRosettaPRet("v", &swapped); }, true,
       "nested trees in another order"},
      {[&](ROSETTA* t) { return t->setRosettaPRet("v", &one); },
       [&](ROSETTA* t) { return t->setRosettaPRet("v", nullptr); }, false,
       "nested tree vs empty one"},
  };
  // Clearing both trees lets every case reuse the name v without meeting the previous case's
  // members.
  for (const Case& c : cases) {
    a.clear();
    b.clear();
    ROSE_BASE* left = c.left(&a);
    ROSE_BASE* right = c.right(&b);
    EXPECT_EQ(left->equalValue(right), c.equal) << c.what;
    // Checked both ways, because each side's equalValue looks only at the other's type letter and
    // value.
    EXPECT_EQ(right->equalValue(left), c.equal) << c.what;
  }
  // A null other is never equal.
  EXPECT_FALSE(a.setIntPRet("z", 1)->equalValue(nullptr));
}

TEST_F(RoseBaseTest, CopyKeepsNameValueAndTagsAndStartsValid) {
  ROSETTA source;
  ROSE_BASE* member = source.setIntPRet("Mixed", 5);
  member->attachTag("XSQL_NULL");
  member->attachTag("other");
  // "5x" is not a whole integer, so the parse fails and leaves the member invalid with its value
  // 5.
  ASSERT_FALSE(member->serializeInValue("5x"));  // leaves the member invalid
  ASSERT_FALSE(member->isValid());

  ROSETTA lower;
  lower.caseSensitive(false);
  // The copy is owned by the caller, not by lower; its name goes through lower's case rule.
  std::unique_ptr<ROSE_BASE> copy(member->copy(&lower));
  // A copy starts valid even though its source is invalid.
  EXPECT_TRUE(copy->isValid());
  EXPECT_EQ(copy->getName(), "mixed");
  EXPECT_EQ(copy->getOwner(), &lower);
  EXPECT_EQ(copy->getInt(), 5);
  ASSERT_NE(copy->tagPtr(), nullptr);
  EXPECT_EQ(*copy->tagPtr(), (std::set<std::string>{"XSQL_NULL", "other"}));
  EXPECT_TRUE(copy->equalValue(member));
}

TEST_F(RoseBaseTest, CopyOfEveryTypeIsEqualAndIndependent) {
  ROSETTA source;
  fillAllTypes(&source);
  ROSETTA target;
  // fillAllTypes attaches no tags, so every copy's tagPtr stays null rather than pointing to an
  // empty set.
  for (int i = 0; i < source.count(); ++i) {
    const ROSE_BASE* original = source.pointerRoseBase(i);
    std::unique_ptr<ROSE_BASE> copy(original->copy(&target));
    EXPECT_EQ(copy->type(), original->type());
    EXPECT_EQ(copy->getName(), original->getName());
    EXPECT_TRUE(copy->equalValue(original)) << original->getName();
    EXPECT_EQ(copy->tagPtr(), nullptr);
  }
  // The nested tree is copied deeply: changing the copy leaves the source.
  std::unique_ptr<ROSE_BASE> nested(source.pointerRoseBase("R")->copy(&target));
  // pointerRosetta gives the member's own tree, unlike getRosetta, which returns a new copy.
  auto* copyTree = static_cast<ROSE_ROSETTA*>(nested.get())->pointerRosetta();
  EXPECT_NE(copyTree, source.pointerRosetta("R"));
  copyTree->setInt("x", 99);
  EXPECT_EQ(source.getInt("R.x"), 1);
}

// Copying a binary-object member shares the byte buffer: both data() pointers match until append.
// From then on the copy has its own bytes and the source still reads "YWJj".
TEST_F(RoseBaseTest, BinaryObjectCopySharesBytesUntilOneSideChanges) {
  ROSETTA tree;
  const unsigned char abc[] = {'a', 'b', 'c'};
  ROSE_BASE* member = tree.setBinobPRet("o", XBINOB(3, abc));
  std::unique_ptr<ROSE_BASE> copy(member->copy(&tree));
  XBINOB* mine = tree.pointerBinob("o");
  XBINOB* theirs = static_cast<ROSE_XBINOB*>(copy.get())->pointerBinob();
  EXPECT_EQ(mine->data(), theirs->data());
  const unsigned char d = 'd';
  ASSERT_TRUE(theirs->append(1, &d));
  EXPECT_NE(mine->data(), theirs->data());
  EXPECT_EQ(tree.getBinob("o").extractBase64(), "YWJj");
  EXPECT_EQ(theirs->extractBase64(), "YWJjZA==");
}

TEST_F(RoseBaseTest, Tags) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setIntPRet("n", 1);
  EXPECT_FALSE(member->hasTag("x"));
  EXPECT_EQ(member->tagPtr(), nullptr);
  // Removing a tag that is absent still succeeds.
  EXPECT_TRUE(member->removeTag("x"));
  EXPECT_TRUE(member->attachTag("x"));
  EXPECT_TRUE(member->attachTag("x"));
  EXPECT_TRUE(member->hasTag("x"));
  EXPECT_EQ(member->tagPtr()->size(), 1u);
  // A null set is refused; passing the member's own set succeeds and changes nothing, leaving {x,
  // y} with two entries.
  EXPECT_FALSE(member->attachTagSet(nullptr));
  std::set<std::string> more = {"y", "x"};
  EXPECT_TRUE(member->attachTagSet(&more));
  EXPECT_TRUE(member->attachTagSet(member->tagPtr()));
  EXPECT_EQ(member->tagPtr()->size(), 2u);
  EXPECT_TRUE(member->removeTag("x"));
  EXPECT_FALSE(member->hasTag("x"));
  EXPECT_TRUE(member->hasTag("y"));
}

TEST_F(RoseBaseTest, NestedTreeSortsOnlyWhenNotSorted) {
  ROSETTA tree;
  ROSETTA unsorted;
  unsorted.setInt("b", 1);
  unsorted.setInt("a", 2);
  ASSERT_FALSE(unsorted.isSorted());
  // The member is given a copy of the unsorted tree as it stands.
  ROSE_BASE* member = tree.setRosettaPRet("n", &unsorted);
  ROSETTA* nested = tree.pointerRosetta("n");
  ASSERT_FALSE(nested->isSorted());
  int changes = nested->getNChanges();
  member->sort();
  EXPECT_TRUE(nested->isSorted());
  EXPECT_EQ(nested->getName(0), "a");
  // Sorting the nested tree counts as one change, and that count is how the second call is seen to
  // skip it.
  EXPECT_EQ(nested->getNChanges(), changes + 1);
  member->sort();  // already sorted: not visited again
  EXPECT_EQ(nested->getNChanges(), changes + 1);
}

// The member's own tree, or a tree inside it, given to setRosetta: the copy
// is taken before the old tree goes (the sanitizer build catches a read of
// freed memory).
TEST_F(RoseBaseTest, SetRosettaFromItsOwnTreeOrOneInsideIt) {
  ROSETTA tree;
  ROSETTA content;
  content.setInt("a", 1);
  ROSETTA inner;
  inner.setString("deep", "value");
  content.setRosetta("inner", &inner);
  ROSE_BASE* member = tree.setRosettaPRet("n", &content);

  // own is the member's current tree. setRosetta copies it before replacing it, and the sanitizer
  // build would catch a read of freed memory if the old tree went first.
  ROSETTA* own = tree.pointerRosetta("n");
  EXPECT_TRUE(member->setRosetta(own));
  EXPECT_EQ(tree.getInt("n.a"), 1);
  EXPECT_EQ(tree.getString("n.inner.deep"), "value");

  // A subtree replaces the whole content: deep moves up a level and a is gone.
  EXPECT_TRUE(member->setRosetta(tree.pointerRosetta("n.inner")));
  EXPECT_EQ(tree.getString("n.deep"), "value");
  EXPECT_FALSE(tree.exists("n.a"));
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RoseBaseTest, AdoptingTheSameTreeKeepsIt) {
  ROSETTA tree;
  ROSETTA content;
  content.setInt("a", 1);
  auto* member = static_cast<ROSE_ROSETTA*>(tree.setRosettaPRet("n", &content));
  ROSETTA* nested = member->pointerRosetta();
  // Passing the tree the member already owns must leave it in place; unique_ptr::reset with the
  // pointer it holds would delete the tree it keeps.
  member->adoptRosetta(nested);
  EXPECT_EQ(member->pointerRosetta(), nested);
  EXPECT_EQ(tree.getInt("n.a"), 1);
}

}  // namespace

namespace {

// Members' memory is kept per thread for reuse: members made in one thread
// and destroyed in another, and threads that end holding kept memory, must
// leave every tree intact.
TEST(RoseBaseMemoryThreadedTest, MembersMadeAndDestroyedInOtherThreads) {
  // Cycles through four member types so members of several sizes pass through the pool.
  auto fill = [](ROSETTA* tree, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "m" + std::to_string(i);
      switch (i % 4) {
        case 0: tree->setInt(name, i); break;
        case 1: tree->setString(name, std::string(static_cast<size_t>(i % 40), 'x')); break;
        case 2: tree->setTime(name, XTIME(2000, 1, 1, 0, 0, i % 60)); break;
        default: tree->setReal(name, i / 2.0);
      }
    }
  };
  std::unique_ptr<ROSETTA> madeThere;
  // The maker thread builds madeThere, which outlives it, and a local tree that it destroys. That
  // tree's freed blocks stay in the maker's lists until its clean-up runs at thread end.
  std::thread maker([&] {
    madeThere = std::make_unique<ROSETTA>();
    fill(madeThere.get(), 3000);
    ROSETTA passing;  // its members' memory stays with the thread, then goes
    fill(&passing, 3000);
  });
  maker.join();
  std::unique_ptr<ROSETTA> madeHere = std::make_unique<ROSETTA>();
  fill(madeHere.get(), 3000);
  // Members made on the main thread are freed here, so their blocks join the destroyer's lists and
  // are released when it ends.
  std::thread destroyer([&] {
    EXPECT_EQ(madeHere->count(), 3000);
    madeHere.reset();
  });
  destroyer.join();
  ROSETTA again;
  fill(&again, 3000);
  // Built on the main thread after both other threads ended. Equal text shows that madeThere was
  // untouched by the other threads' frees and clean-up.
  EXPECT_EQ(madeThere->serializeOut(), again.serializeOut());
  // Members made on a thread that has ended are freed on the main thread. This works because each
  // block has its size class's size wherever it was made.
  madeThere.reset();
}

}  // namespace
