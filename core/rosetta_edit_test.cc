/*
 * Tests for the editing calls of ROSETTA: setters, type changes, permissions, typed and
 * whole-member copies, filtered inserts, attaching, removal and renaming. Each test builds fresh
 * trees. It checks results through serializeOut, whose text is "[", the member count, then for
 * each member "&", its type letter, "#", its name, "=" and its value, then "]". It also checks
 * member pointers and the recorded reports in g_rosetta_errors. Table-driven tests loop over cases
 * under SCOPED_TRACE so that a failure names its case. The last group puts an operation's source
 * inside the tree being changed, so that a read of a destroyed member shows up under the sanitizer
 * build.
 */
#include <functional>
#include <memory>

#include "rosebase.h"
#include "rosetta_test_util.h"

namespace {

// Adds nothing to RosettaTest; it gives these tests their own suite name.
class RosettaEditTest : public RosettaTest {};

// Names in index order, 0 to count()-1. Tests compare this list to tell a member updated in place
// from one detached and appended at the end.
std::vector<std::string> namesOf(const ROSETTA& tree) {
  std::vector<std::string> names;
  for (int i = 0; i < tree.count(); ++i) names.push_back(tree.getName(i));
  return names;
}

// A setter whose name already holds a member of the same type updates that member object. Its
// pointer, its position and the sorted state all stay as they were.
TEST_F(RosettaEditTest, SetUpdatesInPlace) {
  ROSETTA tree;
  tree.setInt("a", 1);
  tree.setInt("b", 2);
  ROSE_BASE* before = tree.find("a", false);
  EXPECT_TRUE(tree.setInt("a", 9));
  EXPECT_EQ(tree.find("a", false), before);
  EXPECT_EQ(namesOf(tree), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(tree.isSorted());
  EXPECT_EQ(tree.getInt("a"), 9);
  // The PRet form on an existing same-typed member returns that same member, not a new one.
  EXPECT_EQ(tree.setIntPRet("a", 10), before);

  // A flag set twice stays one flag, returned as it is.
  ROSE_BASE* flag = tree.setFlagPRet("f");
  // The change count is read first so the next line can show that a second setFlagPRet changes
  // nothing. For a flag already there it returns the found member and calls no update.
  int changes = tree.getNChanges();
  EXPECT_EQ(tree.setFlagPRet("f"), flag);
  EXPECT_EQ(tree.getNChanges(), changes);
  // The three members are a, b and f; the repeated flag added none.
  EXPECT_EQ(tree.count(), 3);
  EXPECT_TRUE(g_rosetta_errors.empty());
}

// Creates one member of each of the ten type letters, then updates each one. The count staying at
// 10 shows every update happened in place.
TEST_F(RosettaEditTest, EverySetterCreatesAndUpdates) {
  ROSETTA tree;
  ROSETTA nested;
  nested.setInt("x", 1);
  const unsigned char ab[] = {'a', 'b'};
  EXPECT_TRUE(tree.setFlag("f"));
  EXPECT_TRUE(tree.setInt("i", 1));
  EXPECT_TRUE(tree.setLint("l", 1));
  EXPECT_TRUE(tree.setBool("b", false));
  EXPECT_TRUE(tree.setReal("r", 1));
  EXPECT_TRUE(tree.setString("s", "1"));
  EXPECT_TRUE(tree.setDate("d", XDATE(2001, 1, 1)));
  EXPECT_TRUE(tree.setTime("t", XTIME(2001, 1, 1, 1, 1, 1)));
  EXPECT_TRUE(tree.setBinob("o", XBINOB(2, ab)));
  EXPECT_TRUE(tree.setRosetta("R", &nested));
  EXPECT_EQ(tree.count(), 10);
  EXPECT_TRUE(tree.setInt("i", 2));
  EXPECT_TRUE(tree.setLint("l", 2));
  EXPECT_TRUE(tree.setBool("b", true));
  EXPECT_TRUE(tree.setReal("r", 2));
  EXPECT_TRUE(tree.setString("s", "2"));
  EXPECT_TRUE(tree.setDate("d", XDATE(2002, 2, 2)));
  EXPECT_TRUE(tree.setTime("t", XTIME(2002, 2, 2, 2, 2, 2)));
  EXPECT_TRUE(tree.setBinob("o", XBINOB()));
  // A null tree on an existing 'R' member leaves it as an empty nested tree, printed below as
  // R=[0].
  EXPECT_TRUE(tree.setRosetta("R", nullptr));
  EXPECT_EQ(tree.count(), 10);
  // The flag and the empty XBINOB print nothing after "=".
  EXPECT_EQ(tree.serializeOut(),
            "[10&f#f=&i#i=2&l#l=2&b#b=T&r#r=2&s#s=2&d#d=2002-02-02&t#t=2002-02-02T02:02:02"
            "&o#o=&R#R=[0]]");
  EXPECT_TRUE(g_rosetta_errors.empty());
}

// With mutation off, a setter naming a member of another type fails with code 5 and leaves the old
// member and its value untouched.
TEST_F(RosettaEditTest, TypeChanges) {
  ROSETTA tree;
  tree.setString("x", "text");
  tree.setInt("y", 1);
  EXPECT_FALSE(tree.setInt("x", 5));
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 5);
  EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: cannot change member type");
  EXPECT_EQ(tree.getString("x"), "text");

  // Mutation allowed but updates refused: the removal is refused.
  tree.allowMutate(true);
  tree.allowUpdate(false);
  forgetReports();
  // prepareSet calls checkUpdate before it detaches anything, so this fails while x is still the
  // string member.
  EXPECT_FALSE(tree.setInt("x", 5));
  EXPECT_EQ(lastError(), "ROSETTA Error: update not allowed");
  EXPECT_TRUE(tree.isString("x"));

  tree.allowUpdate(true);
  EXPECT_TRUE(tree.setInt("x", 5));
  // A type change detaches x from its place and appends the new int at the end, so the order goes
  // from x, y to y, x.
  EXPECT_EQ(namesOf(tree), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(tree.getInt("x"), 5);
}

// Type changes with mutation allowed, where the setter's name or value
// refers into the member it replaces: x is a text, r a nested tree holding
// a value of each kind. The old member must outlive the reading of both
// (the sanitizer build sees a read of freed memory).
ROSETTA mutableTreeToReplaceIn() {
  // inner holds one string, date, time and binob. The r-named cases read these by the paths r.q,
  // r.d, r.t and r.o.
  ROSETTA inner;
  inner.setString("q", "moved");
  inner.setDate("d", XDATE(2003, 3, 3));
  inner.setTime("t", XTIME(2004, 4, 4, 4, 4, 4));
  const unsigned char bytes[] = {'h', 'i'};
  inner.setBinob("o", XBINOB(2, bytes));
  ROSETTA tree;
  // Set before x and r exist. Every case in replacingSets needs this permission on the returned
  // tree, because each case changes a member's type.
  tree.allowMutate(true);
  tree.setString("x", "text");
  tree.setRosetta("r", &inner);
  return tree;
}

// One type-changing setter, in its bool form (plain) and its PRet form (withResult). Either form,
// run on a fresh tree, must leave the text that expectedAfter builds from after.
struct ReplacingSet {
  const char* what;
  std::function<bool(ROSETTA&)> plain;
  std::function<ROSE_BASE*(ROSETTA&)> withResult;
  const char* after;  // the tree's text afterwards
};

const std::vector<ReplacingSet>& replacingSets() {
  // Built from serialized text. It is static so that the rosetta cases can point at it from
  // lambdas that capture nothing.
  static const ROSETTA other("[1&i#n=1]");
  // The names of x and r as the tree holds them.
  static const auto nameOfX = [](ROSETTA& t) -> const std::string& {
    // Returns a reference to the name string stored inside x itself. The setter then receives a
    // name that lives in the very member it is about to detach.
    return t.pointerRoseBase("x")->getName();
  };
  // Index 1 is r, since r was set second. The r cases also read their value from inside r, so both
  // the name and the value point into the replaced member.
  static const auto nameOfR = [](ROSETTA& t) -> const std::string& { return t.getName(1); };
  // The x cases turn the text x into another type. The r cases turn the nested tree r into a
  // scalar whose value comes from one of r's own members.
  static const std::vector<ReplacingSet> sets = {
      {"int", [](ROSETTA& t) { return t.setInt(nameOfX(t), 5); },
       [](ROSETTA& t) { return t.setIntPRet(nameOfX(t), 5); }, "&i#x=5"},
      {"lint", [](ROSETTA& t) { return t.setLint(nameOfX(t), 6); },
       [](ROSETTA& t) { return t.setLintPRet(nameOfX(t), 6); }, "&l#x=6"},
      {"bool", [](ROSETTA& t) { return t.setBool(nameOfX(t), true); },
       [](ROSETTA& t) { return t.setBoolPRet(nameOfX(t), true); }, "&b#x=T"},
      {"real", [](ROSETTA& t) { return t.setReal(nameOfX(t), 1.5); },
       [](ROSETTA& t) { return t.setRealPRet(nameOfX(t), 1.5); }, "&r#x=1.5"},
      {"rosetta", [](ROSETTA& t) { return t.setRosetta(nameOfX(t), &other); },
       [](ROSETTA& t) { return t.setRosettaPRet(nameOfX(t), &other); }, "&R#x=[1&i#n=1]"},
      {"string", [](ROSETTA& t) { return t.setString(nameOfR(t), *t.pointerString("r.q")); },
       [](ROSETTA& t) { return t.setStringPRet(nameOfR(t), *t.pointerString("r.q")); },
       "&s#r=moved"},
      {"date", [](ROSETTA& t) { return t.setDate(nameOfR(t), *t.pointerDate("r.d")); },
       [](ROSETTA& t) { return t.setDatePRet(nameOfR(t), *t.pointerDate("r.d")); },
       "&d#r=2003-03-03"},
      {"time", [](ROSETTA& t) { return t.setTime(nameOfR(t), *t.pointerTime("r.t")); },
       [](ROSETTA& t) { return t.setTimePRet(nameOfR(t), *t.pointerTime("r.t")); },
       "&t#r=2004-04-04T04:04:04"},
      {"binob", [](ROSETTA& t) { return t.setBinob(nameOfR(t), *t.pointerBinob("r.o")); },
       [](ROSETTA& t) { return t.setBinobPRet(nameOfR(t), *t.pointerBinob("r.o")); },
       "&o#r=aGk="},
      {"flag", [](ROSETTA& t) { return t.setFlag(nameOfX(t)); },
       [](ROSETTA& t) { return t.setFlagPRet(nameOfX(t)); }, "&f#x="},
  };
  return sets;
}

// The replaced member goes; the new one stands last under the same name.
std::string expectedAfter(const ReplacingSet& set) {
  // after[3] is the name character: in "&i#x=5" index 0 is "&", 1 the type, 2 "#", 3 the name. If
  // x was replaced, r stays first with its full text. The int case gives "[2&R#r=[4...]&i#x=5]";
  // the string case keeps "&s#x=text" first.
  const std::string kept = set.after[3] == 'x' ? "&R#r=[4&s#q=moved&d#d=2003-03-03"
                                                 "&t#t=2004-04-04T04:04:04&o#o=aGk=]"
                                               : "&s#x=text";
  // The count stays 2, because the new member stands in for the one it replaced.
  return "[2" + kept + set.after + "]";
}

TEST_F(RosettaEditTest, TypeChangingSettersReadTheirArgumentsBeforeTheOldMemberGoes) {
  for (const ReplacingSet& set : replacingSets()) {
    SCOPED_TRACE(set.what);
    ROSETTA tree = mutableTreeToReplaceIn();
    EXPECT_TRUE(set.plain(tree));
    EXPECT_EQ(tree.serializeOut(), expectedAfter(set));
  }
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaEditTest, TypeChangingPRetSettersReadTheirArgumentsBeforeTheOldMemberGoes) {
  for (const ReplacingSet& set : replacingSets()) {
    SCOPED_TRACE(set.what);
    ROSETTA tree = mutableTreeToReplaceIn();
    ROSE_BASE* member = set.withResult(tree);
    ASSERT_NE(member, nullptr);
    // Index 1 is the last place, where the new member was appended.
    EXPECT_EQ(member, tree.pointerRoseBase(1));
    EXPECT_EQ(tree.serializeOut(), expectedAfter(set));
  }
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaEditTest, Permissions) {
  struct Case {
    const char* what;
    bool insert;
    bool update;
    std::function<bool(ROSETTA*)> operation;
    bool result;
    std::string error;  // "" for none
    std::string after;  // the tree's text afterwards
  };
  ROSETTA other;
  other.setInt("a", 7);
  other.setInt("new", 8);
  // Each case starts from the tree [1&i#a=1] with the given insert and update permissions.
  const std::vector<Case> cases = {
      {"update refused", true, false, [](ROSETTA* t) { return t->setInt("a", 2); }, false,
       "update not allowed", "[1&i#a=1]"},
      {"update refused, new name", true, false, [](ROSETTA* t) { return t->setInt("b", 2); },
       true, "", "[2&i#a=1&i#b=2]"},
      {"insert refused", false, true, [](ROSETTA* t) { return t->setInt("b", 2); }, false,
       "insert not allowed", "[1&i#a=1]"},
      {"insert refused, existing", false, true, [](ROSETTA* t) { return t->setInt("a", 2); },
       true, "", "[1&i#a=2]"},
      {"remove refused", true, false, [](ROSETTA* t) { return t->remove("a"); }, false,
       "update not allowed", "[1&i#a=1]"},
      {"remove nothing", true, true, [](ROSETTA* t) { return t->remove("zz"); }, true, "",
       "[1&i#a=1]"},
      {"insert, updates refused", true, false, [&](ROSETTA* t) { return t->insert(&other); },
       false, "update not allowed", "[2&i#a=1&i#new=8]"},
      {"insert ignores insert permission", false, true,
       [&](ROSETTA* t) { return t->insert(&other); }, true, "", "[2&i#a=7&i#new=8]"},
      {"attach refused", false, true,
       [](ROSETTA* t) {
         // Ownership passes to the tree only when the attach succeeds. On refusal the lambda
         // deletes the tree itself, since the tree never took it.
         auto* sub = new ROSETTA();
         if (t->attachSubRosetta("sub", sub)) return true;
         delete sub;
         return false;
       },
       false, "insert not allowed", "[1&i#a=1]"},
      {"rename refused silently", true, false, [](ROSETTA* t) { return t->rename("a", "b"); },
       false, "", "[1&i#a=1]"},
  };
  // Reports are forgotten after setup, so only the operation under test can add to
  // g_rosetta_errors.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ROSETTA tree;
    tree.setInt("a", 1);
    tree.allowInsert(c.insert);
    tree.allowUpdate(c.update);
    forgetReports();
    EXPECT_EQ(c.operation(&tree), c.result);
    if (c.error.empty()) {
      EXPECT_TRUE(g_rosetta_errors.empty());
    } else {
      ASSERT_FALSE(g_rosetta_errors.empty());
      // Every case in this table that reports anything reports code 2.
      EXPECT_EQ(g_rosetta_errors[0].code, 2);
      EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: " + c.error);
    }
    EXPECT_EQ(tree.serializeOut(), c.after);
  }
}

// A dotted name and an empty name (with the tree itself as the value) are both refused. The exact
// sequence of reported codes is fixed, and the unchanged count shows that neither call added a
// member.
TEST_F(RosettaEditTest, RefusedNameLeavesTheTreeAsItWas) {
  ROSETTA tree;
  tree.setInt("a", 1);
  forgetReports();
  EXPECT_FALSE(tree.setInt("a.b", 2));
  EXPECT_EQ(tree.setRosettaPRet("", &tree), nullptr);
  EXPECT_EQ(errorCodes(), (std::vector<int>{1, 666, 1, 1, 666}));
  EXPECT_EQ(tree.count(), 1);
}

// With no handler the refusal is thrown out of the setter; the member it
// made must not leak (the sanitizer build checks).
TEST_F(RosettaEditTest, ThrownRefusalsLeakNothing) {
  // With no handler set, refusals are thrown as std::string, as every EXPECT_THROW below expects.
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA tree;
  ROSETTA content;
  content.setString("x", "a fairly long text that lives on the heap");
  // A dotted name, an empty name and a name with a space. Each must be refused by the string, tree
  // and flag setters and by attach, with nothing left behind.
  for (const char* name : {"a.b", "", "bad name"}) {
    EXPECT_THROW(tree.setString(name, "value on the heap, long enough to allocate"),
                 std::string);
    EXPECT_THROW(tree.setRosetta(name, &content), std::string);
    EXPECT_THROW(tree.setFlag(name), std::string);
    auto* sub = new ROSETTA(content);
    EXPECT_THROW(tree.attachSubRosetta(name, sub), std::string);
    // attachSubRosetta threw, so the tree never took sub.
    delete sub;  // refused: still the caller's
  }
  EXPECT_EQ(tree.count(), 0);
  // The member's own report throws first, so the tree's 666 never comes.
  try {
    tree.setInt("a.b", 1);
  } catch (const std::string& message) {
    EXPECT_EQ(message, memberError("a.b", "names must be alphanumeric+underscores only"));
  }
  // From here refusals are recorded, not thrown. setInt returns false and the tree is left
  // invalid.
  ROSETTA::useExceptions(false);
  EXPECT_FALSE(tree.setInt("a.b", 1));  // recorded only
  EXPECT_FALSE(tree.isValid());
}

// x is replaced by removal and appending, and y is appended, so keep moves to the front: keep, x,
// y.
TEST_F(RosettaEditTest, InsertCopiesEveryMember) {
  ROSETTA tree;
  tree.setInt("x", 1);
  tree.setInt("keep", 2);
  ROSETTA source;
  source.setString("x", "text");
  source.setReal("y", 0.5);
  EXPECT_TRUE(tree.insert(&source));
  EXPECT_EQ(tree.serializeOut(), "[3&i#keep=2&s#x=text&r#y=0.5]");
  // A null source and the tree itself are both accepted and change nothing.
  EXPECT_TRUE(tree.insert(nullptr));
  EXPECT_TRUE(tree.insert(&tree));
  EXPECT_EQ(tree.count(), 3);
  // Self-assignment returns at once and leaves the members as they were.
  tree = tree;
  EXPECT_EQ(tree.serializeOut(), "[3&i#keep=2&s#x=text&r#y=0.5]");

  // In a case-insensitive tree, A and a name the same member. The second copy replaces the first,
  // and the name is stored lower-cased.
  ROSETTA folded;
  folded.caseSensitive(false);
  ROSETTA mixed;
  mixed.setInt("A", 1);
  mixed.setInt("a", 2);
  EXPECT_TRUE(folded.insert(&mixed));
  EXPECT_EQ(folded.serializeOut(), "[1&i#a=2]");
  EXPECT_TRUE(g_rosetta_errors.empty());
}

// The invalid state, case folding and mutation flag are set up before assigning. The result shows
// assignment replaces members but keeps the flags, and leaves the tree valid.
TEST_F(RosettaEditTest, AssignmentReplacesMembersKeepsFlags) {
  ROSETTA tree;
  tree.caseSensitive(false);
  tree.setInt("old", 1);
  tree.allowMutate(true);
  // A miss with reporting on makes the tree invalid, which the assignment then clears.
  tree.find("missing", true);
  ROSETTA source;
  source.setInt("New", 2);
  tree = source;
  EXPECT_EQ(tree.serializeOut(), "[1&i#new=2]");
  EXPECT_FALSE(tree.isCaseSensitive());
  EXPECT_TRUE(tree.canMutate());
  EXPECT_TRUE(tree.isValid());
}

TEST_F(RosettaEditTest, InsertMemberByIndexAndPath) {
  ROSETTA source;
  ROSETTA nested;
  nested.setInt("deep", 4);
  source.setInt("a", 1);
  source.setRosetta("n", &nested);
  ROSETTA tree;
  tree.setInt("a", 0);
  tree.setInt("z", 9);
  // a is removed and the copy appended, so z now comes first.
  EXPECT_TRUE(tree.insertMember(&source, 0));
  EXPECT_EQ(namesOf(tree), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(tree.getInt("a"), 1);
  // Index 2 equals the count and -1 is below zero. Both return false without a report.
  EXPECT_FALSE(tree.insertMember(&source, 2));
  EXPECT_FALSE(tree.insertMember(&source, -1));
  EXPECT_FALSE(tree.insertMember(nullptr, 0));
  EXPECT_TRUE(g_rosetta_errors.empty());

  // A dotted path copies the nested member into this tree under its last part, deep.
  EXPECT_TRUE(tree.insertMember(&source, "n.deep"));
  EXPECT_EQ(tree.getInt("deep"), 4);
  EXPECT_FALSE(tree.insertMember(&source, "n.gone"));
  // The miss is reported against the nested tree n, not against source or tree.
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].tree, source.pointerRosetta("n"));
  EXPECT_TRUE(tree.isValid());

  ROSE_BASE* tagged = source.find("a", false);
  tagged->attachTag("t1");
  // A tag attached to the source member travels with the copy.
  EXPECT_TRUE(tree.insertMember(&source, "a"));
  EXPECT_TRUE(tree.hasTag("a", "t1"));
}

TEST_F(RosettaEditTest, TypedCopiesFromAnotherTree) {
  ROSETTA source;
  ROSETTA nested;
  nested.setInt("x", 1);
  nested.setString("name", "inner");
  const unsigned char ab[] = {'a', 'b'};
  source.setFlag("f");
  source.setInt("i", 1);
  source.setLint("l", 2);
  source.setBool("b", true);
  source.setReal("r", 3.5);
  source.setString("s", "four");
  source.setDate("d", XDATE(2005, 5, 5));
  source.setTime("t", XTIME(2006, 6, 6, 6, 6, 6));
  source.setBinob("o", XBINOB(2, ab));
  source.setRosetta("R", &nested);
  struct Case {
    const char* path;
    std::function<bool(ROSETTA*, const ROSETTA&, const std::string&)> insert;
  };
  const std::vector<Case> cases = {
      {"f", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertFlag(s, p); }},
      {"i", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertInt(s, p); }},
      {"l", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertLint(s, p); }},
      {"b", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertBool(s, p); }},
      {"r", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertReal(s, p); }},
      {"s",
       [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertString(s, p); }},
      {"d", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertDate(s, p); }},
      {"t", [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertTime(s, p); }},
      {"o",
       [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertBinob(s, p); }},
      {"R",
       [](ROSETTA* t, const ROSETTA& s, const std::string& p) { return t->insertRosetta(s, p); }},
  };
  ROSETTA tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    forgetReports();
    // The int case is tried on s and every other case on i, a member that exists but has another
    // type. sourceMember returns null for it without any report.
    EXPECT_FALSE(c.insert(&tree, source, c.path[0] == 'i' ? "s" : "i"));  // another type
    EXPECT_TRUE(g_rosetta_errors.empty());
    EXPECT_TRUE(c.insert(&tree, source, c.path));
    EXPECT_TRUE(source.find(c.path, false)->equalValue(tree.find(c.path, false)));
    // The source is made valid first so the next line can show that the miss on "missing" makes it
    // invalid.
    source.forceValid();
    EXPECT_FALSE(c.insert(&tree, source, "missing"));
    EXPECT_FALSE(source.isValid());  // the source reports the miss
    EXPECT_TRUE(tree.isValid());
    source.forceValid();
  }
  // Every member was copied under its own name, so the two trees compare equal.
  EXPECT_TRUE(tree == source);
  // A dotted path copies the member under its own name.
  EXPECT_TRUE(tree.insertString(source, "R.name"));
  EXPECT_EQ(tree.getString("name"), "inner");
  // The copied tree is the tree's own.
  tree.pointerRosetta("R")->setInt("x", 5);
  EXPECT_EQ(source.getInt("R.x"), 1);
}

TEST_F(RosettaEditTest, InsertFiltered) {
  // Keeps members whose name does not start with an underscore.
  auto noUnderscore = [](const ROSE_BASE* m) { return m->getName()[0] != '_'; };
  ROSETTA hidden;
  hidden.setInt("_a", 1);
  hidden.setInt("_b", 2);
  ROSETTA mixed;
  mixed.setInt("_x", 1);
  mixed.setInt("y", 2);
  ROSETTA source;
  source.setInt("a", 1);
  source.setInt("_secret", 2);
  source.setRosetta("allHidden", &hidden);
  source.setRosetta("mixed", &mixed);

  ROSETTA tree;
  tree.setInt("kept", 0);
  // With recursion, _secret is dropped, allHidden keeps its place but becomes an empty tree, and
  // mixed keeps only y. kept is untouched.
  EXPECT_TRUE(tree.insertFiltered(&source, noUnderscore, true));
  EXPECT_EQ(tree.serializeOut(), "[4&i#kept=0&i#a=1&R#allHidden=[0]&R#mixed=[1&i#y=2]]");

  ROSETTA flat;
  // Without recursion, nested trees are copied whole, so mixed keeps _x. Only _secret is dropped,
  // which leaves 3 members.
  EXPECT_TRUE(flat.insertFiltered(&source, noUnderscore, false));
  EXPECT_EQ(flat.getString("mixed"), "[2&i#_x=1&i#y=2]");
  EXPECT_EQ(flat.count(), 3);

  ROSETTA all;
  // A null filter copies every member, nested ones included.
  EXPECT_TRUE(all.insertFiltered(&source, nullptr, true));
  EXPECT_TRUE(all == source);

  ROSETTA invalid(source);
  // A miss with reporting on makes the copy invalid, and an invalid source is refused before
  // anything is copied.
  invalid.find("missing", true);
  ROSETTA untouched;
  EXPECT_FALSE(untouched.insertFiltered(&invalid, noUnderscore, true));
  EXPECT_TRUE(untouched.isEmpty());
  // A null source, the tree itself and an empty source are all accepted and change nothing.
  EXPECT_TRUE(untouched.insertFiltered(nullptr, noUnderscore, true));
  EXPECT_TRUE(untouched.insertFiltered(&untouched, noUnderscore, true));
  ROSETTA empty;
  EXPECT_TRUE(untouched.insertFiltered(&empty, noUnderscore, true));

  // Updates refused: same-named members are skipped and the result is false.
  ROSETTA locked;
  locked.setInt("a", 5);
  locked.allowUpdate(false);
  forgetReports();
  // With updates refused, a cannot be removed and is skipped, so the call returns false and a
  // keeps 5.
  EXPECT_FALSE(locked.insertFiltered(&source, noUnderscore, true));
  EXPECT_EQ(locked.getInt("a"), 5);
}

TEST_F(RosettaEditTest, AttachSubRosetta) {
  ROSETTA tree;
  tree.setInt("n", 1);
  auto* sub = new ROSETTA();
  sub->setInt("x", 1);
  EXPECT_TRUE(tree.attachSubRosetta("sub", sub));
  EXPECT_EQ(tree.pointerRosetta("sub"), sub);  // the very tree, not a copy

  auto* refused = new ROSETTA();
  // The three refusals are an existing non-tree member, a name the new member refuses, and a null
  // tree.
  EXPECT_FALSE(tree.attachSubRosetta("n", refused));   // an integer member
  EXPECT_FALSE(tree.attachSubRosetta("a.b", refused));  // a bad name
  EXPECT_FALSE(tree.attachSubRosetta("x", nullptr));
  delete refused;  // every refusal left it with us

  auto* replacement = new ROSETTA();
  replacement->setInt("y", 2);
  // An existing tree member under the same name is given the new tree through adoptRosetta.
  EXPECT_TRUE(tree.attachSubRosetta("sub", replacement));
  EXPECT_EQ(tree.pointerRosetta("sub"), replacement);
  EXPECT_EQ(tree.getInt("sub.y"), 2);

  // Re-attaching the tree already there does nothing.
  EXPECT_TRUE(tree.attachSubRosetta("sub", replacement));
  EXPECT_EQ(tree.getInt("sub.y"), 2);
  tree.allowUpdate(false);
  // Re-attaching the tree already there returns true before any permission check, so it succeeds
  // even with updates refused.
  EXPECT_TRUE(tree.attachSubRosetta("sub", replacement));

  // A tree cannot hold itself, a tree that holds it, or a tree that already
  // has an owner inside it.
  tree.allowUpdate(true);
  forgetReports();
  // These refusals, for itself, a tree that holds it, and a tree already below it, report nothing
  // and leave only n and sub.
  EXPECT_FALSE(tree.attachSubRosetta("self", &tree));
  EXPECT_FALSE(replacement->attachSubRosetta("loop", &tree));
  EXPECT_FALSE(tree.attachSubRosetta("again", replacement));
  EXPECT_TRUE(g_rosetta_errors.empty());
  EXPECT_EQ(tree.count(), 2);
}

TEST_F(RosettaEditTest, RemoveByPath) {
  ROSETTA nested;
  nested.setInt("a", 1);
  nested.setInt("b", 2);
  nested.setInt("c", 3);
  ROSETTA tree;
  tree.setRosetta("n", &nested);
  tree.setInt("m", 1);
  // A dotted path removes the member from the nested tree that holds it.
  EXPECT_TRUE(tree.remove("n.b"));
  EXPECT_EQ(tree.getString("n"), "[2&i#a=1&i#c=3]");
  // A missing member and a missing parent both count as nothing to remove and return true.
  EXPECT_TRUE(tree.remove("n.zz"));
  EXPECT_TRUE(tree.remove("zz.y"));
  EXPECT_TRUE(tree.remove("n"));
  EXPECT_EQ(tree.serializeOut(), "[1&i#m=1]");
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaEditTest, Rename) {
  struct Case {
    const char* oldPath;
    const char* newName;
    bool result;
    int errors;
    std::string after;
  };
  // Each case runs on a fresh tree [a=1, b=2, n=[x=3]]. Only the sibling check, the empty name and
  // a member's own refusal make renaming fail. An equal old and new path returns true before any
  // lookup, even when no such member exists.
  const std::vector<Case> cases = {
      {"a", "a", true, 0, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"none", "none", true, 0, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"a", "c", true, 0, "[3&i#c=1&i#b=2&R#n=[1&i#x=3]]"},
      {"a", "b", false, 0, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"a", "", false, 0, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"none", "c", false, 0, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"a", "c.d", false, 1, "[3&i#a=1&i#b=2&R#n=[1&i#x=3]]"},
      {"n.x", "y", true, 0, "[3&i#a=1&i#b=2&R#n=[1&i#y=3]]"},
      {"n.x", "a", true, 0, "[3&i#a=1&i#b=2&R#n=[1&i#a=3]]"},  // siblings only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oldPath) + " -> " + c.newName);
    ROSETTA nested;
    nested.setInt("x", 3);
    ROSETTA tree;
    tree.setInt("a", 1);
    tree.setInt("b", 2);
    tree.setRosetta("n", &nested);
    forgetReports();
    EXPECT_EQ(tree.rename(c.oldPath, c.newName), c.result);
    EXPECT_EQ(static_cast<int>(g_rosetta_errors.size()), c.errors);
    EXPECT_EQ(tree.serializeOut(), c.after);
    // A successful rename marks the tree unsorted, and the new name can then be found, either at
    // the top or under n.
    if (c.result && std::string(c.oldPath) != c.newName) {
      EXPECT_FALSE(tree.isSorted());
      EXPECT_TRUE(tree.exists(c.newName) || tree.exists(std::string("n.") + c.newName));
    }
  }
  // A refused new name leaves the member invalid under its old name.
  ROSETTA tree;
  tree.setInt("a", 1);
  forgetReports();
  // The member's own rename refuses the dotted name and reports it.
  EXPECT_FALSE(tree.rename("a", "c.d"));
  EXPECT_EQ(lastError(), memberError("a", "names must be alphanumeric+underscores only"));
  EXPECT_FALSE(tree.find("a", false)->isValid());

  // Case-insensitive: the new name is stored lower-cased.
  ROSETTA folded;
  folded.caseSensitive(false);
  folded.setInt("a", 1);
  // The old path matches through case folding, and the new name is stored lower-cased.
  EXPECT_TRUE(folded.rename("A", "NEW"));
  EXPECT_EQ(folded.getName(0), "new");
  EXPECT_TRUE(folded.exists("New"));
}

// ---- Sources that lie inside the tree being changed (the sanitizer build
// turns a read of freed memory into a failure) ----

TEST_F(RosettaEditTest, AssignFromANestedTree) {
  ROSETTA inner;
  inner.setInt("x", 1);
  inner.setString("y", "why");
  ROSETTA tree;
  tree.setRosetta("n", &inner);
  tree.setInt("z", 0);
  // The source is the tree held by n, which clear() would destroy, so operator= works from a
  // snapshot of it.
  tree = *tree.pointerRosetta("n");
  EXPECT_EQ(tree.serializeOut(), "[2&i#x=1&s#y=why]");
}

TEST_F(RosettaEditTest, InsertFromATreeInsideTheMemberReplaced) {
  // n holds members named n and m; copying them in replaces n itself.
  ROSETTA inner;
  inner.setInt("n", 1);
  inner.setString("m", "second");
  ROSETTA tree;
  tree.setRosetta("n", &inner);
  // The copy of inner's n is taken before remove("n") destroys the nested tree that holds the
  // source.
  EXPECT_TRUE(tree.insertMember(tree.pointerRosetta("n"), 0));
  EXPECT_EQ(tree.serializeOut(), "[1&i#n=1]");

  ROSETTA again;
  again.setRosetta("n", &inner);
  // The source lies inside again, so insert walks a snapshot. Its n replaces the tree member n,
  // and m is appended.
  EXPECT_TRUE(again.insert(again.pointerRosetta("n")));
  EXPECT_EQ(again.serializeOut(), "[2&i#n=1&s#m=second]");

  ROSETTA byPath;
  byPath.setRosetta("n", &inner);
  EXPECT_TRUE(byPath.insertMember(byPath.pointerRosetta("n"), "n"));
  EXPECT_EQ(byPath.serializeOut(), "[1&i#n=1]");

  ROSETTA filtered;
  filtered.setRosetta("n", &inner);
  // The filtered insert also walks a snapshot and gives the same result as insert.
  EXPECT_TRUE(filtered.insertFiltered(filtered.pointerRosetta("n"), nullptr, true));
  EXPECT_EQ(filtered.serializeOut(), "[2&i#n=1&s#m=second]");
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaEditTest, SetRosettaFromInsideTheMemberReplaced) {
  ROSETTA deepest;
  deepest.setInt("v", 1);
  ROSETTA inner;
  inner.setRosetta("n", &deepest);
  ROSETTA tree;
  tree.setRosetta("n", &inner);
  // The value is the tree under n.n, inside the member being updated. setRosetta copies it before
  // n's old content goes.
  EXPECT_TRUE(tree.setRosetta("n", tree.pointerRosetta("n.n")));
  EXPECT_EQ(tree.serializeOut(), "[1&R#n=[1&i#v=1]]");
  EXPECT_TRUE(tree.setRosetta("n", tree.pointerRosetta("n")));
  EXPECT_EQ(tree.serializeOut(), "[1&R#n=[1&i#v=1]]");
  // A tree copied into one of its own members.
  EXPECT_TRUE(tree.setRosetta("self", &tree));
  EXPECT_EQ(tree.serializeOut(), "[2&R#n=[1&i#v=1]&R#self=[1&R#n=[1&i#v=1]]]");
  // A dotted source path whose member holds the source.
  ROSETTA typed;
  typed.setRosetta("a", &inner);
  typed.pointerRosetta("a")->setRosetta("a", &deepest);
  // The found member a.a lies inside typed's member a. Its name is copied before setRosetta
  // replaces a with the content of a.a.
  EXPECT_TRUE(typed.insertRosetta(typed, "a.a"));
  EXPECT_EQ(typed.serializeOut(), "[1&R#a=[1&i#v=1]]");
}

TEST_F(RosettaEditTest, DeepCopiesAreIndependent) {
  auto original = std::make_unique<ROSETTA>();
  ROSETTA level2;
  level2.setString("text", "deep value that is long enough for the heap");
  ROSETTA level1;
  level1.setRosetta("level2", &level2);
  original->setRosetta("level1", &level1);
  original->setInt("n", 1);

  // Copy construction, assignment, getRosetta (whose result the caller owns) and insert each give
  // a tree separate from the original.
  ROSETTA copied(*original);
  ROSETTA assigned;
  assigned = *original;
  std::unique_ptr<ROSETTA> fetched(original->getRosetta("level1"));
  ROSETTA inserted;
  inserted.insert(original.get());

  // A change deep inside the original shows in none of the four copies.
  original->pointerRosetta("level1.level2")->setString("text", "changed");
  EXPECT_EQ(copied.getString("level1.level2.text"), "deep value that is long enough for the heap");
  EXPECT_EQ(assigned.getString("level1.level2.text"),
            "deep value that is long enough for the heap");
  EXPECT_EQ(fetched->getString("level2.text"), "deep value that is long enough for the heap");
  EXPECT_EQ(inserted.getString("level1.level2.text"),
            "deep value that is long enough for the heap");

  original.reset();  // everything below it goes; the copies stay whole
  EXPECT_EQ(copied.getInt("n"), 1);
  EXPECT_EQ(copied.pointerRosetta("level1.level2")->count(), 1);
  EXPECT_TRUE(copied == assigned);
  EXPECT_TRUE(copied == inserted);
}

}  // namespace
