/*
 * Tests for the ROSETTA tree: its defaults and permission switches, how a report reaches a
 * handler, an exception or only the valid flag, case folding, sorting and lookup by scan or
 * bisection, dotted paths, appending, clearing, copying, the change counter and the static text
 * helpers. The tests inspect reports through g_rosetta_errors and g_rosetta_warnings, which
 * recordRosettaError and recordRosettaWarning fill; forgetReports empties them between steps.
 * Lookups are checked both before and after sort, because a sorted tree is searched another way
 * than an unsorted one.
 */
#include "rosetta.h"

#include <algorithm>
#include <memory>
#include <random>

#include "rosebase.h"
#include "rosetta_test_util.h"

namespace {

class RosettaTreeTest : public RosettaTest {};

TEST_F(RosettaTreeTest, NewTreeDefaults) {
  ROSETTA tree;
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(tree.count(), 0);
  EXPECT_TRUE(tree.isValid());
  EXPECT_TRUE(tree.isCaseSensitive());
  EXPECT_TRUE(tree.isSorted());
  EXPECT_TRUE(tree.canInsert());
  EXPECT_TRUE(tree.canUpdate());
  EXPECT_FALSE(tree.canMutate());
  EXPECT_TRUE(tree.canChange());
  EXPECT_EQ(tree.getNChanges(), 0);
  // With report false a miss returns null and reports nothing. With report true the same miss
  // reports code 4, names the key in the message and clears the tree's valid flag until forceValid
  // sets it again.
  EXPECT_EQ(tree.find("x", false), nullptr);
  EXPECT_TRUE(g_rosetta_errors.empty());
  EXPECT_EQ(tree.find("x", true), nullptr);
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 4);
  EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: member \"x\" not found");
  EXPECT_EQ(g_rosetta_errors[0].tree, &tree);
  EXPECT_FALSE(tree.isValid());
  tree.forceValid();
  EXPECT_TRUE(tree.isValid());
}

TEST_F(RosettaTreeTest, PermissionSwitches) {
  ROSETTA tree;
  // allowChanges(false) clears both insert and update; canChange is true again once either of the
  // two is allowed, as allowUpdate(true) shows.
  tree.allowChanges(false);
  EXPECT_FALSE(tree.canInsert());
  EXPECT_FALSE(tree.canUpdate());
  EXPECT_FALSE(tree.canChange());
  tree.allowUpdate(true);
  EXPECT_TRUE(tree.canChange());
  tree.allowMutate(true);
  EXPECT_TRUE(tree.canMutate());
  // A check that passes adds one to the change counter, and a refused check adds nothing. Each
  // refusal reports code 2, so the two refusals below leave the counter at changes + 1.
  int changes = tree.getNChanges();
  EXPECT_FALSE(tree.checkInsert());
  EXPECT_EQ(lastError(), "ROSETTA Error: insert not allowed");
  EXPECT_TRUE(tree.checkUpdate());
  EXPECT_EQ(tree.getNChanges(), changes + 1);
  tree.allowUpdate(false);
  EXPECT_FALSE(tree.checkUpdate());
  EXPECT_EQ(lastError(), "ROSETTA Error: update not allowed");
  EXPECT_EQ(errorCodes(), (std::vector<int>{2, 2}));
  EXPECT_EQ(tree.getNChanges(), changes + 1);
}

// Where a report goes: the handler when one is installed (nothing thrown,
// error always false), else a thrown std::string while the switch is on,
// else only the valid flag (errors) or false (warnings).
TEST_F(RosettaTreeTest, ReportRouting) {
  struct Case {
    bool errorHandler;
    bool warningHandler;
    bool exceptions;
    bool handlerAnswer;
    bool errorThrows;
    bool warningThrows;
    bool warningResult;
  };
  // Worked row: {true, false, true, true, ...} has an error handler, so error returns false
  // without throwing. There is no warning handler and exceptions are on, so warning throws. The
  // last row is the other way round: error throws, and warning returns the handler's answer, true.
  const std::vector<Case> cases = {
      {true, true, true, true, false, false, true},
      {true, true, true, false, false, false, false},
      {true, true, false, true, false, false, true},
      {false, false, true, true, true, true, false},
      {false, false, false, true, false, false, false},
      {true, false, true, true, false, true, false},   // handlers are independent
      {false, true, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.errorHandler << c.warningHandler << c.exceptions
                                    << c.handlerAnswer);
    forgetReports();
    ROSETTA::setErrorHandler(c.errorHandler ? recordRosettaError : nullptr);
    ROSETTA::setWarningHandler(c.warningHandler ? recordRosettaWarning : nullptr);
    EXPECT_EQ(ROSETTA::hasErrorHandler(), c.errorHandler);
    EXPECT_EQ(ROSETTA::hasWarningHandler(), c.warningHandler);
    ROSETTA::useExceptions(c.exceptions);
    EXPECT_EQ(ROSETTA::usingExceptions(), c.exceptions);
    // The handler's answer becomes warning's result only when a warning handler is installed.
    // error returns false even when the handler answers true.
    g_rosetta_handler_answer = c.handlerAnswer;
    ROSETTA tree;
    tree.setInt("n", 1);

    try {
      EXPECT_FALSE(tree.error(4, "some text"));
      EXPECT_FALSE(c.errorThrows);
    } catch (const std::string& message) {
      EXPECT_TRUE(c.errorThrows);
      EXPECT_EQ(message, "ROSETTA Error: some text");
    }
    // Every route clears the valid flag, even the one that throws, so isValid is false in every
    // row.
    EXPECT_FALSE(tree.isValid());
    if (c.errorHandler) {
      ASSERT_EQ(g_rosetta_errors.size(), 1u);
      EXPECT_EQ(g_rosetta_errors[0].code, 4);
      EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: some text");
    }

    // The flag is reset first, so the check after warning shows that a warning, thrown or not,
    // never clears it.
    tree.forceValid();
    try {
      EXPECT_EQ(tree.warning(3, "careful"), c.warningResult);
      EXPECT_FALSE(c.warningThrows);
    } catch (const std::string& message) {
      EXPECT_TRUE(c.warningThrows);
      EXPECT_EQ(message, "ROSETTA Warning: careful");
    }
    EXPECT_TRUE(tree.isValid());
    if (c.warningHandler) {
      ASSERT_EQ(g_rosetta_warnings.size(), 1u);
      EXPECT_EQ(g_rosetta_warnings[0].code, 3);
      EXPECT_EQ(g_rosetta_warnings[0].message, "ROSETTA Warning: careful");
    }
  }
}

TEST_F(RosettaTreeTest, ThrownMissClearsTheFlagFirst) {
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA tree;
  tree.setInt("a", 1);
  try {
    tree.getInt("x");
    FAIL() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "ROSETTA Error: member \"x\" not found");
  }
  // The miss threw, but the flag is already clear, so it is cleared before the message is thrown.
  EXPECT_FALSE(tree.isValid());
  // A member's report throws with the member prefix.
  try {
    tree.getBool("a");
    FAIL() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, memberError("a", "cannot return bool value"));
  }
}

TEST_F(RosettaTreeTest, CaseInsensitiveTree) {
  ROSETTA tree;
  // The switch succeeds only on an empty tree. Names are then stored in lower case ("ABC" becomes
  // "abc") and keys are folded, so setInt("abC") updates the one member rather than adding a
  // second.
  EXPECT_TRUE(tree.caseSensitive(false));
  EXPECT_FALSE(tree.isCaseSensitive());
  tree.setInt("ABC", 1);
  EXPECT_EQ(tree.getName(0), "abc");
  EXPECT_EQ(tree.getInt("Abc"), 1);
  EXPECT_NE(tree.find("aBC", false), nullptr);
  EXPECT_TRUE(tree.setInt("abC", 2));
  EXPECT_EQ(tree.count(), 1);
  EXPECT_EQ(tree.getInt("abc"), 2);
  EXPECT_TRUE(g_rosetta_errors.empty());
  // The miss message keeps the key as the caller gave it ("Xyz"), not in its folded form.
  tree.find("Xyz", true);
  EXPECT_EQ(lastError(), "ROSETTA Error: member \"Xyz\" not found");

  forgetReports();
  // On a non-empty tree the switch fails with code 1 and leaves the setting unchanged.
  EXPECT_FALSE(tree.caseSensitive(true));
  EXPECT_FALSE(tree.isCaseSensitive());
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 1);
  EXPECT_EQ(g_rosetta_errors[0].message,
            "ROSETTA Error: caseSensitive can only be modified on empty Rosetta");
}

TEST_F(RosettaTreeTest, CaseFoldingInBothSearches) {
  for (bool sortFirst : {false, true}) {
    ROSETTA tree;
    tree.caseSensitive(false);
    // "Alpha" is stored as "alpha", which orders before "zeta", so without sort the tree is
    // unsorted and found by scanning. With sort the keys below are found by bisection, and both
    // paths must fold the key.
    for (const char* name : {"zeta", "Alpha", "mid_1", "B2"}) tree.setFlag(name);
    if (sortFirst) tree.sort();
    EXPECT_EQ(tree.isSorted(), sortFirst);
    for (const char* key : {"ZETA", "alpha", "MID_1", "b2"}) {
      EXPECT_NE(tree.find(key, false), nullptr) << key << " sorted " << sortFirst;
    }
    // A prefix of a stored name is not a match.
    EXPECT_EQ(tree.find("alph", false), nullptr);
  }
}

TEST_F(RosettaTreeTest, SortedStateAndLookupAgree) {
  ROSETTA tree;
  tree.setInt("b", 1);
  EXPECT_TRUE(tree.isSorted());
  // Appending a name that orders before the last one clears the sorted flag, yet lookups still
  // find both members.
  tree.setInt("a", 2);
  EXPECT_FALSE(tree.isSorted());
  EXPECT_EQ(tree.getInt("a"), 2);
  EXPECT_EQ(tree.getInt("b"), 1);

  // Many names in random order: every lookup gives the same member before
  // and after sorting, by bisection afterwards.
  std::vector<std::string> names;
  // Seven and 1000 share no factor, so i * 7 % 1000 for i below 300 gives 300 distinct numbers,
  // all under 1000. For example, i = 143 gives 1001 % 1000 = 1, which is "n1". "B", "a_" and "aa"
  // test the byte order: 'B' < '_' < 'a'.
  for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i * 7 % 1000));
  names.push_back("B");
  names.push_back("a_");
  names.push_back("aa");
  std::mt19937 random(7);
  std::shuffle(names.begin(), names.end(), random);
  for (const std::string& name : names) tree.setString(name, "v" + name);
  ASSERT_FALSE(tree.isSorted());
  std::vector<const ROSE_BASE*> before;
  // The pointers from the scan are the reference; after sort, bisection must return the very same
  // members.
  for (const std::string& name : names) before.push_back(tree.find(name, false));
  tree.sort();
  EXPECT_TRUE(tree.isSorted());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tree.find(names[i], false), before[i]) << names[i];
    EXPECT_EQ(tree.getString(names[i]), "v" + names[i]);
  }
  // "n1000" can never be stored, because every generated number is below 1000. "A", "n" and "a__"
  // sit next to stored names in the order.
  for (const char* absent : {"", "A", "n", "n1000", "zz", "a__"}) {
    EXPECT_EQ(tree.find(absent, false), nullptr) << absent;
  }
  // The test expects ROSETTA_compare to hold for every adjacent pair after sort.
  for (int i = 1; i < tree.count(); ++i) {
    EXPECT_TRUE(ROSETTA_compare(tree.pointerRoseBase(i - 1), tree.pointerRoseBase(i)));
  }
}

// The tree orders and tells names apart by their first eight bytes first:
// names that share those bytes, end at or near the eighth, or differ only
// beyond it must still sort, bisect and scan as whole names do, also when
// the members are many, in random order or in a few ascending runs (each
// sorted another way), and after renames and removals.
TEST_F(RosettaTreeTest, NamesSharingTheirFirstEightBytes) {
  // Many of these names share their first eight bytes, for instance "abcdefgh", "abcdefgh_",
  // "abcdefgh_10" and "abcdefghabcdefgh", so telling them apart needs the bytes beyond the eighth.
  // "abcdefg" is seven bytes long, and "abcdefgH" and "ABCDEFGH" differ from "abcdefgh" only in
  // case.
  std::vector<std::string> names = {"abcdefg",    "abcdefgh",    "abcdefgh_",   "abcdefgh0",
                                    "abcdefgi",   "abcdefgh_1",  "abcdefgh_10", "abcdefgh_2",
                                    "abcdefgH",   "ABCDEFGH",    "a",           "abcdefghabcdefgh",
                                    "abcdefghabcdefgi", "Z9",   "_",           "abcdefg_h"};
  // The keys with a NUL match a stored name on their leading bytes. "abcdefg\0h" has the same
  // first eight bytes as "abcdefg" padded with a zero byte, so only a comparison of whole names,
  // lengths included, rejects it.
  const std::vector<std::string> absent = {
      "",         std::string("abcdefgh\0", 9), std::string("abcdefg\0h", 9), "abcdefgh_0",
      "abcdef",   "abcdefgh_100",               "abcdefghabcdefg",              "b",
      "abcdefgj", std::string("a\0", 2)};
  // many = 0 uses only the names above. many = 1 adds 400 names in random order. many = 2 orders
  // them by length and then bytes, so the tree is built from several ascending runs.
  for (int many : {0, 1, 2}) {
    std::vector<std::string> all = names;
    if (many) {
      // Every one of these shares the prefix "shared12", so their first eight bytes are equal. 37
      // and 1000 share no factor, so the 300 suffixes are distinct.
      for (int i = 0; i < 300; ++i) all.push_back("shared12_" + std::to_string(i * 37 % 1000));
      for (int i = 0; i < 100; ++i) all.push_back("c" + std::to_string(i));
    }
    std::mt19937 random(11 + many);
    std::shuffle(all.begin(), all.end(), random);
    if (many == 2) {
      // By length, then bytes: one ascending run per length.
      std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      });
    }
    ROSETTA tree;
    for (const std::string& name : all) tree.setString(name, "v" + name);
    // Pass 0 checks the unsorted tree, searched by scan. Pass 1 sorts it and expects plain
    // bytewise std::sort order before checking lookup by bisection.
    for (int sorted = 0; sorted < 2; ++sorted) {
      if (sorted) {
        tree.sort();
        std::vector<std::string> expected = all;
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> order;
        for (int i = 0; i < tree.count(); ++i) order.push_back(tree.getName(i));
        EXPECT_EQ(order, expected);
      }
      EXPECT_EQ(tree.isSorted(), sorted == 1);
      for (const std::string& name : all) {
        const ROSE_BASE* member = tree.find(name, false);
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->getName(), name);
      }
      for (const std::string& key : absent) EXPECT_EQ(tree.find(key, false), nullptr) << key;
    }
    // A renamed member is found by its new name only, in the unsorted tree
    // rename leaves and after sorting it again; likewise a member renamed
    // by itself, past the tree.
    ASSERT_TRUE(tree.rename("abcdefgh_1", "abcdefgh_3"));
    // This rename goes through the member itself and not through the tree. The loop below still
    // expects the tree to find it only by its new name.
    tree.pointerRoseBase("abcdefgi")->rename("abcdefgz");
    // Pass 0 checks the state that the renames left. Pass 1 checks it again after the sort at the
    // end of pass 0.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(tree.find("abcdefgh_1", false), nullptr);
      EXPECT_EQ(tree.find("abcdefgi", false), nullptr);
      EXPECT_EQ(tree.getString("abcdefgh_3"), "vabcdefgh_1");
      EXPECT_EQ(tree.getString("abcdefgz"), "vabcdefgi");
      tree.sort();
    }
    // Removals keep every other name where lookups find it.
    for (const char* gone : {"abcdefgh", "a", "abcdefghabcdefgh", "_"}) tree.remove(gone);
    for (const char* gone : {"abcdefgh", "a", "abcdefghabcdefgh", "_"}) {
      EXPECT_EQ(tree.find(gone, false), nullptr) << gone;
    }
    // Each remaining member, looked up by its own name, must be the member at its index.
    for (int i = 0; i < tree.count(); ++i) {
      EXPECT_EQ(tree.find(tree.getName(i), false), tree.pointerRoseBase(i));
    }
  }

  // Folded keys: a tree that is not case-sensitive finds its lower-case
  // names by keys of any case, sorted or not.
  for (int sorted = 0; sorted < 2; ++sorted) {
    ROSETTA tree;
    tree.caseSensitive(false);
    for (const std::string& name : names) tree.setFlag(name);
    if (sorted) tree.sort();
    for (const char* key : {"ABCDEFGH_10", "abcdefgh_10", "AbCdEfGhAbCdEfGi", "abcdefgi"}) {
      EXPECT_NE(tree.find(key, false), nullptr) << key;
    }
    EXPECT_EQ(tree.find("ABCDEFGH_100", false), nullptr);
  }
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RosettaTreeTest, SortOrdersBytewiseAndSetsTheFlag) {
  ROSETTA tree;
  // Bytewise, 'B' (0x42) orders before 'a', and "a" before "a_" before "aa". The sort itself
  // counts as one change.
  for (const char* name : {"aa", "B", "a_", "a"}) tree.setFlag(name);
  EXPECT_FALSE(tree.isSorted());
  int changes = tree.getNChanges();
  tree.sort();
  EXPECT_EQ(tree.getNChanges(), changes + 1);
  std::vector<std::string> order;
  for (int i = 0; i < tree.count(); ++i) order.push_back(tree.getName(i));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a_", "aa"}));
  EXPECT_TRUE(tree.isSorted());
}

TEST_F(RosettaTreeTest, AppendingKeepsSortedOnlyWhileNamesAscend) {
  ROSETTA tree;
  for (const char* name : {"a", "b", "c"}) tree.setFlag(name);
  EXPECT_TRUE(tree.isSorted());
  // The sorted flag survives while each appended name orders after the last member. Removals
  // neither clear it nor set it.
  tree.setFlag("b");  // an update appends nothing
  EXPECT_TRUE(tree.isSorted());
  tree.remove("c");
  tree.remove("b");
  tree.setFlag("b");
  EXPECT_TRUE(tree.isSorted());
  tree.setFlag("a_");  // orders before b
  EXPECT_FALSE(tree.isSorted());
  while (!tree.isEmpty()) tree.remove(tree.getName(0));
  EXPECT_FALSE(tree.isSorted());  // only sort or clear set it again
  // clear is the other way, besides sort, to set the flag again.
  tree.clear();
  EXPECT_TRUE(tree.isSorted());
}

TEST_F(RosettaTreeTest, SortVisitsOnlyUnsortedNestedTrees) {
  ROSETTA unsorted;
  unsorted.setFlag("y");
  unsorted.setFlag("x");
  ROSETTA tree;
  tree.setRosetta("z", &unsorted);
  tree.setRosetta("a", &unsorted);
  // Both nested trees come out ordered: the first name in "z" is "x", though "x" was inserted
  // after "y".
  tree.sort();
  EXPECT_EQ(tree.getName(0), "a");
  EXPECT_TRUE(tree.pointerRosetta("a")->isSorted());
  EXPECT_EQ(tree.pointerRosetta("z")->getName(0), "x");
}

TEST_F(RosettaTreeTest, DottedPaths) {
  ROSETTA deep;
  deep.setInt("v", 42);
  ROSETTA sub;
  sub.setRosetta("deep", &deep);
  sub.setInt("w", 3);
  ROSETTA tree;
  tree.setRosetta("sub", &sub);
  tree.setInt("n", 1);

  struct Case {
    std::string path;
    bool found;
    int code;              // reported with report true; 0 for none
    std::string message;   // after "ROSETTA Error: "
    std::string reporter;  // "top", "sub" or "deep"
  };
  // A failed path is reported by the tree where the walk stopped, and the message names the rest
  // of the path from there. Trace "sub.deep.x.y": sub leads to deep, deep has no "x", so deep
  // reports "x.y". Code 5 means a member on the path is not a tree, as "n" is in "n.x". An empty
  // segment, as in ".n", "sub." or "sub..w", is a miss at that level.
  const std::vector<Case> cases = {
      {"n", true, 0, "", ""},
      {"sub.w", true, 0, "", ""},
      {"sub.deep.v", true, 0, "", ""},
      {"n.x", false, 5, "Rosetta member not a Rosetta", "top"},
      {"sub.w.x", false, 5, "Rosetta member not a Rosetta", "sub"},
      {"m.x", false, 4, "member \"m.x\" not found", "top"},
      {"sub.x", false, 4, "member \"x\" not found", "sub"},
      {"sub.deep.x.y", false, 4, "member \"x.y\" not found", "deep"},
      {"sub.deep.q", false, 4, "member \"q\" not found", "deep"},
      {".n", false, 4, "member \".n\" not found", "top"},
      {"sub.", false, 4, "member \"\" not found", "sub"},
      {"sub..w", false, 4, "member \".w\" not found", "sub"},
      {"", false, 4, "member \"\" not found", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case sets all three valid flags again, so a flag cleared by an earlier case cannot
    // affect this one.
    tree.forceValid();
    tree.pointerRosetta("sub")->forceValid();
    tree.pointerRosetta("sub.deep")->forceValid();
    forgetReports();
    EXPECT_EQ(tree.findCompound(c.path, false) != nullptr, c.found);
    EXPECT_TRUE(g_rosetta_errors.empty());
    EXPECT_EQ(tree.findCompound(c.path, true) != nullptr, c.found);
    if (c.found) {
      EXPECT_TRUE(g_rosetta_errors.empty());
      continue;
    }
    ASSERT_EQ(g_rosetta_errors.size(), 1u);
    EXPECT_EQ(g_rosetta_errors[0].code, c.code);
    EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: " + c.message);
    const ROSETTA* reporter = c.reporter == "top"   ? &tree
                              : c.reporter == "sub" ? tree.pointerRosetta("sub")
                                                    : tree.pointerRosetta("sub.deep");
    EXPECT_EQ(g_rosetta_errors[0].tree, reporter);
    EXPECT_FALSE(reporter->isValid());
    // Only the reporting tree loses its flag; the top tree stays valid when a nested tree
    // reported.
    EXPECT_EQ(tree.isValid(), reporter != &tree);
  }
  EXPECT_EQ(tree.findCompound("sub.deep.v", false)->getInt(), 42);
}

TEST_F(RosettaTreeTest, AppendMemberRefusals) {
  ROSETTA tree;
  // A null member is refused with code 666.
  EXPECT_FALSE(tree.appendMember(nullptr));
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 666);
  EXPECT_EQ(g_rosetta_errors[0].message, "ROSETTA Error: ROSETTA::appendMember, NULL");

  forgetReports();
  // Building a member named "a.b" already reports code 1, and appendMember then refuses it with
  // code 666. The unique_ptr keeps ownership because the tree never took the member.
  std::unique_ptr<ROSE_BASE> bad(new ROSE_INT(&tree, "a.b", 1));
  EXPECT_FALSE(tree.appendMember(bad.get()));  // not taken: still ours
  EXPECT_EQ(errorCodes(), (std::vector<int>{1, 666}));
  EXPECT_EQ(lastError(), "ROSETTA Error: ROSETTA:appendMember, new member not valid");
  EXPECT_EQ(tree.count(), 0);

  // An accepted member belongs to the tree, so it is kept as a raw pointer and not deleted here.
  auto* good = new ROSE_INT(&tree, "ok", 1);
  EXPECT_TRUE(tree.appendMember(good));  // the tree owns it now
  EXPECT_EQ(tree.find("ok", false), good);
}

TEST_F(RosettaTreeTest, ClearKeepsCaseAndPermissions) {
  ROSETTA tree;
  tree.caseSensitive(false);
  tree.setInt("b", 1);
  tree.setInt("a", 1);
  tree.allowInsert(false);
  tree.allowMutate(true);
  tree.find("missing", true);
  ASSERT_FALSE(tree.isValid());
  ASSERT_FALSE(tree.isSorted());
  // clear drops the members and sets the valid and sorted flags again. It keeps the case setting
  // and the permissions.
  tree.clear();
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_TRUE(tree.isValid());
  EXPECT_TRUE(tree.isSorted());
  EXPECT_FALSE(tree.isCaseSensitive());
  EXPECT_FALSE(tree.canInsert());
  EXPECT_TRUE(tree.canUpdate());
  EXPECT_TRUE(tree.canMutate());
}

TEST_F(RosettaTreeTest, CopyTakesMembersNotFlags) {
  ROSETTA source;
  source.caseSensitive(false);
  source.setInt("B", 1);
  source.setInt("A", 2);
  source.allowInsert(false);
  source.find("missing", true);
  // The copy takes the members under their stored, already folded names, in their order. It does
  // not take the case setting, the permissions or the valid flag, so it is case-sensitive and does
  // not find "A".
  ROSETTA copy(source);
  EXPECT_TRUE(copy.isCaseSensitive());
  EXPECT_TRUE(copy.canInsert());
  EXPECT_TRUE(copy.isValid());
  EXPECT_FALSE(copy.isSorted());  // b then a
  EXPECT_EQ(copy.getName(0), "b");
  EXPECT_EQ(copy.getInt("a"), 2);
  EXPECT_EQ(copy.find("A", false), nullptr);
  EXPECT_TRUE(copy.isEqual(&source));

  ROSETTA ascending;
  ascending.setInt("x", 1);
  ascending.setInt("y", 2);
  ROSETTA fromPointer(&ascending);
  EXPECT_TRUE(fromPointer.isSorted());
  EXPECT_EQ(fromPointer.count(), 2);
  // Copying from a null pointer yields an empty tree.
  ROSETTA fromNull(static_cast<const ROSETTA*>(nullptr));
  EXPECT_TRUE(fromNull.isEmpty());
}

TEST_F(RosettaTreeTest, ChangeCounter) {
  ROSETTA tree;
  int n = tree.getNChanges();
  // An insert counts twice, once for the check and once for the append. An update counts once, and
  // clear and the case switch count once each.
  tree.setInt("a", 1);  // insert check and append
  EXPECT_EQ(tree.getNChanges(), n + 2);
  tree.setInt("a", 2);  // update check
  EXPECT_EQ(tree.getNChanges(), n + 3);
  tree.clear();
  EXPECT_EQ(tree.getNChanges(), n + 4);
  tree.caseSensitive(false);
  EXPECT_EQ(tree.getNChanges(), n + 5);
}

TEST_F(RosettaTreeTest, TextUtilities) {
  // compressString trims the ends, folds each run of spaces, tabs, newlines or vertical tabs into
  // one space, and stops at an embedded NUL: "a  b\0 c" gives "a b".
  EXPECT_EQ(ROSETTA::compressString("  a \tb  "), "a b");
  EXPECT_EQ(ROSETTA::compressString(""), "");
  EXPECT_EQ(ROSETTA::compressString(" \n\t "), "");
  EXPECT_EQ(ROSETTA::compressString("a\n\n\nb\vc"), "a b c");
  EXPECT_EQ(ROSETTA::compressString(std::string("a  b\0 c", 7)), "a b");
  std::string text = "MiXed_1\xc9";
  // Only ASCII letters change case; the byte 0xC9 is left as it is. A null pointer is accepted by
  // both calls.
  ROSETTA::makeLowerCase(&text);
  EXPECT_EQ(text, "mixed_1\xc9");
  ROSETTA::makeUpperCase(&text);
  EXPECT_EQ(text, "MIXED_1\xc9");
  ROSETTA::makeLowerCase(nullptr);
  ROSETTA::makeUpperCase(nullptr);
  EXPECT_EQ(ROSETTA::toLowerCase("AbC"), "abc");
  EXPECT_EQ(rosettaMakeLower('Q'), 'q');
  EXPECT_EQ(rosettaMakeUpper('q'), 'Q');
  ROSETTA tree;
  EXPECT_TRUE(tree.isSimpleName("abc"));
  EXPECT_FALSE(tree.isSimpleName("a.b"));
}

TEST_F(RosettaTreeTest, ErrorValues) {
  // These constants are fixed here so that a change to any of them shows up in this test.
  EXPECT_EQ(ROSETTA::errorInt, -9991999);
  EXPECT_EQ(ROSETTA::errorLint, -9991999LL);
  EXPECT_EQ(ROSETTA::errorReal, -9.991999);
  EXPECT_FALSE(ROSETTA::errorBool);
  EXPECT_EQ(ROSETTA::errorString, "");
  EXPECT_EQ(ROSETTA::errorDate.iso(), "1800-01-01");
  EXPECT_EQ(ROSETTA::errorTime.iso(), "1800-01-01T00:00:00");
  EXPECT_FALSE(ROSETTA::errorBinob.isValid());
  EXPECT_EQ(ROSETTA::errorRosetta, nullptr);
}

}  // namespace
