// The tree signature: the canonical text of each mode, its digest checked
// against md5sum, and what does and does not change a signature.
#include "rosig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rosebase.h"
#include "rosetta_test_util.h"

namespace {

class RosigTest : public RosettaTest {
 protected:
  void TearDown() override {
    ROSIG::setDefaultMode(3);
    RosettaTest::TearDown();
  }

  // The fixture: a file description with a nested tree and a member that
  // filter_underscore leaves out.
  static ROSETTA fixture() {
    std::string line = readTestData("rosetta_sig.txt");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    ROSETTA tree;
    EXPECT_TRUE(tree.serializeIn(line, true));
    return tree;
  }

  static std::string sign(const ROSETTA& tree, int mode, ROSE_FILTER filter = nullptr) {
    return ROSIG(&tree, filter, mode).getSignature();
  }
};

TEST_F(RosigTest, AShortTreeInEachMode) {
  ROSETTA c;
  c.setReal("d", 1.5);
  ROSETTA tree;
  tree.setInt("a", 5);
  tree.setString("b", "x y");
  tree.setRosetta("c", &c);
  struct Case {
    int mode;
    std::string input;
    std::string signature;  // the prefix and md5sum of the input
  };
  const Case cases[] = {
      {3, "#i:a=5#s:b=x y#r:c.d=1.5#", "MF5:13bbf9bcfb998aa5bfc68579c4ab1ccc"},
      {2, "#a=5#b=x y#c.d=1.5#", "MN5:6aed96b3e1aa763b8106b48641d6cd0c"},
      {1, "#a=5#b=x y#d=1.5#", "MD5:152682102d1e6a66e4556876cf6c2601"},
  };
  for (const Case& c : cases) {
    ROSIG signer(&tree, nullptr, c.mode);
    EXPECT_TRUE(signer.isValid());
    EXPECT_EQ(signer.getMode(), c.mode);
    EXPECT_EQ(signer.getSigInput(), c.input);
    EXPECT_EQ(signer.getSignature(), c.signature);
    EXPECT_TRUE(signer.verifySignature(c.signature));
    EXPECT_TRUE(ROSIG::verify(&tree, nullptr, c.signature));
  }
  // Mode 0 is the default mode, 3.
  EXPECT_EQ(ROSIG(&tree, nullptr, 0).getMode(), 3);
  EXPECT_EQ(sign(tree, 0), "MF5:13bbf9bcfb998aa5bfc68579c4ab1ccc");
}

TEST_F(RosigTest, TheFixtureTreeInEachModeAndFiltered) {
  const ROSETTA tree = fixture();
  // Top-level names before nested ones, each in byte order ("_" before "f").
  const std::string kMd5 = "0cc175b9c0f1b6a831c399e269772661";
  EXPECT_EQ(ROSIG(&tree, nullptr, 3).getSigInput(),
            "#s:_note=local only#s:file_id=F123#i:nparts=2#s:parts.md5=" + kMd5 +
                "#l:parts.size=1048576#");
  EXPECT_EQ(sign(tree, 3), "MF5:d7d1efd54482cea5296d8e66a563ec07");
  EXPECT_EQ(sign(tree, 2), "MN5:305513a46c65135243c0d1b24471f198");
  // Mode 1 orders by member name alone, wherever the member sits.
  EXPECT_EQ(ROSIG(&tree, nullptr, 1).getSigInput(),
            "#_note=local only#file_id=F123#md5=" + kMd5 + "#nparts=2#size=1048576#");
  EXPECT_EQ(sign(tree, 1), "MD5:f626817c32291a1c97f065cc4d13b12a");

  EXPECT_EQ(sign(tree, 3, ROSIG::filter_underscore), "MF5:8aedddc9f0c4adb0ae2ba357238e7d90");
  EXPECT_EQ(sign(tree, 3, ROSIG::filter_null), sign(tree, 3));
  EXPECT_TRUE(
      ROSIG::verify(&tree, ROSIG::filter_underscore, "MF5:8aedddc9f0c4adb0ae2ba357238e7d90"));
  EXPECT_FALSE(ROSIG::verify(&tree, nullptr, "MF5:8aedddc9f0c4adb0ae2ba357238e7d90"));
}

TEST_F(RosigTest, EqualContentSignsAlikeInEveryOrder) {
  const ROSETTA tree = fixture();
  ROSETTA parts;
  parts.setLint("size", 1048576);
  parts.setString("md5", "0cc175b9c0f1b6a831c399e269772661");
  ROSETTA reordered;
  reordered.setString("_note", "local only");
  reordered.setRosetta("parts", &parts);
  reordered.setInt("nparts", 2);
  reordered.setString("file_id", "F123");
  for (int mode = 1; mode <= 3; ++mode) {
    EXPECT_EQ(sign(reordered, mode), sign(tree, mode)) << mode;
  }
  ROSETTA sorted = tree;
  sorted.sort();
  EXPECT_EQ(sign(sorted, 3), sign(tree, 3));
}

TEST_F(RosigTest, WhatChangesASignature) {
  const ROSETTA tree = fixture();
  struct Case {
    const char* what;
    std::function<void(ROSETTA*)> change;
    bool mode1, mode2, mode3;  // whether each mode's signature changes
  };
  const Case cases[] = {
      {"a changed value", [](ROSETTA* t) { t->setInt("nparts", 3); }, true, true, true},
      {"a changed nested value",
       [](ROSETTA* t) { t->pointerRosetta("parts")->setLint("size", 1); }, true, true, true},
      {"another type, same text",
       [](ROSETTA* t) {
         t->remove("nparts");
         t->setString("nparts", "2");
       },
       false, false, true},
      {"moved into a nested tree",
       [](ROSETTA* t) {
         t->remove("nparts");
         t->pointerRosetta("parts")->setInt("nparts", 2);
       },
       false, true, true},
      {"an added member", [](ROSETTA* t) { t->setFlag("extra"); }, true, true, true},
      {"a renamed member", [](ROSETTA* t) { t->rename("nparts", "mparts"); }, true, true, true},
  };
  for (const Case& c : cases) {
    ROSETTA changed = tree;
    c.change(&changed);
    EXPECT_EQ(sign(changed, 1) != sign(tree, 1), c.mode1) << c.what;
    EXPECT_EQ(sign(changed, 2) != sign(tree, 2), c.mode2) << c.what;
    EXPECT_EQ(sign(changed, 3) != sign(tree, 3), c.mode3) << c.what;
  }
  // The filter hides members whose names begin with "_", nested trees
  // with everything inside them included.
  ROSETTA hidden = tree;
  hidden.setString("_note", "changed");
  ROSETTA inner;
  inner.setInt("x", 1);
  hidden.setRosetta("_t", &inner);
  EXPECT_EQ(sign(hidden, 3, ROSIG::filter_underscore), sign(tree, 3, ROSIG::filter_underscore));
  EXPECT_NE(sign(hidden, 3), sign(tree, 3));
}

TEST_F(RosigTest, EqualNamesInModeOneOrderByValue) {
  ROSETTA first;
  first.setInt("a", 2);
  ROSETTA inner;
  inner.setInt("a", 1);
  first.setRosetta("n", &inner);
  ROSETTA second;
  second.setInt("a", 1);
  ROSETTA inner2;
  inner2.setInt("a", 2);
  second.setRosetta("n", &inner2);
  EXPECT_EQ(ROSIG(&first, nullptr, 1).getSigInput(), "#a=1#a=2#");
  EXPECT_EQ(sign(first, 1), sign(second, 1));
  EXPECT_NE(sign(first, 2), sign(second, 2));
}

TEST_F(RosigTest, EmptyInvalidAndUnknown) {
  ROSETTA empty;
  EXPECT_EQ(ROSIG(&empty, nullptr, 3).getSigInput(), "#");
  EXPECT_EQ(sign(empty, 3), "MF5:01abfc750a0c942167651c40d088531d");  // md5sum of "#"

  // A flag signs with an empty value.
  ROSETTA flag;
  flag.setFlag("x");
  EXPECT_EQ(ROSIG(&flag, nullptr, 3).getSigInput(), "#f:x=#");

  EXPECT_FALSE(ROSIG::setDefaultMode(4));
  EXPECT_FALSE(ROSIG::setDefaultMode(0));
  EXPECT_EQ(ROSIG::getDefaultMode(), 3);
  EXPECT_TRUE(ROSIG::setDefaultMode(1));
  EXPECT_EQ(ROSIG(&flag, nullptr, 0).getMode(), 1);

  ROSIG badMode(&flag, nullptr, 5);
  EXPECT_FALSE(badMode.isValid());
  EXPECT_EQ(badMode.getSigInput(), "");
  EXPECT_EQ(badMode.getSignature(), "");
  EXPECT_FALSE(badMode.verifySignature(sign(flag, 3)));
  EXPECT_FALSE(ROSIG(nullptr, nullptr, 3).isValid());

  ROSETTA invalid;
  invalid.getInt("missing");  // the reported miss leaves the tree invalid
  ASSERT_FALSE(invalid.isValid());
  EXPECT_EQ(sign(invalid, 3), "");
  EXPECT_FALSE(ROSIG::verify(&invalid, nullptr, sign(empty, 3)));

  const std::string good = sign(flag, 3);
  ASSERT_EQ(good.size(), 36u);
  EXPECT_TRUE(ROSIG::verify(&flag, nullptr, good));
  EXPECT_FALSE(ROSIG::verify(&flag, nullptr, good.substr(0, 35)));
  EXPECT_FALSE(ROSIG::verify(&flag, nullptr, good + "0"));
  EXPECT_FALSE(ROSIG::verify(&flag, nullptr, "MX5:" + good.substr(4)));
  // The prefix chooses the mode: a mode-2 signature verifies as such.
  EXPECT_TRUE(ROSIG::verify(&flag, nullptr, sign(flag, 2)));
}

TEST_F(RosigTest, IdentifyFollowsTheTree) {
  ROSETTA tree;
  tree.setInt("a", 1);
  ROSIG signer(&tree, nullptr, 3);
  const std::string before = signer.getSignature();
  tree.setInt("b", 2);
  // The entries were taken when the signer was made; identify takes them again.
  EXPECT_EQ(signer.getSigInput(), "#i:a=1#");
  EXPECT_TRUE(signer.identify());
  EXPECT_EQ(signer.getSigInput(), "#i:a=1#i:b=2#");
  EXPECT_NE(signer.getSignature(), before);
  // The tree part of the signer itself stays empty.
  EXPECT_EQ(static_cast<const ROSETTA&>(signer).count(), 0);
}

}  // namespace
