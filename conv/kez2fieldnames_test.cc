// Unique script names: who keeps a wanted name, the suffix a later column
// gets, and the packages' limits and case rules.
#include "kez2fieldnames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const Kez2NameRule kSas{32, true, '_'};
const Kez2NameRule kStata{32, false, '_'};
const Kez2NameRule kR{0, false, '.'};

// The three rules the cases use. SAS and Stata cap names at 32 bytes and join with '_', and only
// SAS folds case. R has no limit and joins with '.'.
TEST(Kez2FieldNamesTest, ALaterColumnGetsTheFirstFreeSuffix) {
  const std::string x30(30, 'x');
  // Under kSas, "n_a" matches "n_A" once case is folded. Its "n_a_2" then matches the wanted
  // "N_A_2", so it gets "n_a_3". Under kStata, "n_" + x30 is 32 bytes, and adding "_2" would make
  // 34. So the name is cut to 30 bytes and "_2" brings it back to 32.
  struct Case {
    const char* what;
    Kez2NameRule rule;
    std::vector<std::string> wanted;
    std::vector<std::string> given;
  } cases[] = {
      {"unique names stay", kStata, {"n_eid", "n_7_0_0", "s_8_0_0"},
       {"n_eid", "n_7_0_0", "s_8_0_0"}},
      {"a repeat", kStata, {"n_7_0_0", "n_7_0_0"}, {"n_7_0_0", "n_7_0_0_2"}},
      {"three of one name", kStata, {"a", "b", "a", "a"}, {"a", "b", "a_2", "a_3"}},
      // A column that wants the suffixed name keeps it, earlier or later.
      {"a wanted suffix is skipped", kStata, {"a", "a", "a_2"}, {"a", "a_3", "a_2"}},
      {"and an earlier one", kStata, {"a_2", "a", "a"}, {"a_2", "a", "a_3"}},
      {"case tells Stata names apart", kStata, {"n_A", "n_a"}, {"n_A", "n_a"}},
      {"but not SAS names", kSas, {"n_A", "n_a", "N_A_2"}, {"n_A", "n_a_3", "N_A_2"}},
      {"R's joiner", kR, {"f.7.0.0", "f.7.0.0", "f.7.0.0.2"},
       {"f.7.0.0", "f.7.0.0.3", "f.7.0.0.2"}},
      // Within the limit: the name is cut before its suffix.
      {"the suffix within 32", kStata, {"n_" + x30, "n_" + x30},
       {"n_" + x30, "n_" + x30.substr(0, 28) + "_2"}},
      {"a longer name is cut", kStata, {"n_" + x30 + "ab", "n_" + x30 + "ac"},
       {"n_" + x30, "n_" + x30.substr(0, 28) + "_2"}},
      {"no limit for R", kR, {"f." + x30 + x30, "f." + x30 + x30},
       {"f." + x30 + x30, "f." + x30 + x30 + ".2"}},
  };
  // Besides the expected names, every given name must fit within the rule's limit when one is set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> given = kez2UniqueNames(c.wanted, c.rule, nullptr);
    EXPECT_EQ(given, c.given);
    for (const std::string& name : given) {
      if (c.rule.longest > 0) {
        EXPECT_LE(name.size(), c.rule.longest) << name;
      }
    }
  }
}

// Under kSas, columns 2 and 3 both repeat column 0, while "s_1" keeps its name. So there are
// exactly two renamings, in column order, suffixed 2 and 3. The caveat names the renamed column
// first and the holder last.
TEST(Kez2FieldNamesTest, EachRenamingNamesTheColumnThatHoldsTheName) {
  std::vector<Kez2Renamed> renamed;
  kez2UniqueNames({"n_7_0_0", "s_1", "n_7_0_0", "n_7_0_0"}, kSas, &renamed);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0].index, 2u);
  EXPECT_EQ(renamed[0].holder, 0u);
  EXPECT_EQ(renamed[0].wanted, "n_7_0_0");
  EXPECT_EQ(renamed[0].given, "n_7_0_0_2");
  EXPECT_EQ(renamed[1].index, 3u);
  EXPECT_EQ(renamed[1].given, "n_7_0_0_3");
  EXPECT_EQ(kez2RenamedCaveat(renamed[0], "7_0_0", "7-0.0"),
            "column 7_0_0: renamed n_7_0_0_2, its name n_7_0_0 is taken by column 7-0.0");
}

}  // namespace
