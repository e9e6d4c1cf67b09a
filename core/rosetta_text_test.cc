// The tree text form at the tree level: writing whole trees, reading them
// back, every grammar error with its text and code, and the reader's limits
// on hostile input.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rosebase.h"
#include "rosetta.h"
#include "rosetta_test_util.h"
#include "test_watched_heap.h"

namespace {

class RosettaTextTest : public RosettaTest {
 protected:
  // The messages recorded so far, errors and warnings in the order they
  // came, each prefixed with its code.
  static std::vector<std::string> reports() { return reports_; }
  static void recordAll() {
    reports_.clear();
    ROSETTA::setErrorHandler(recordError);
    ROSETTA::setWarningHandler(recordWarning);
  }
  void SetUp() override {
    RosettaTest::SetUp();
    recordAll();
  }

 private:
  static bool recordError(const ROSETTA* tree, int code, std::string message) {
    recordRosettaError(tree, code, message);
    reports_.push_back(std::to_string(code) + " " + message);
    return true;
  }
  static bool recordWarning(const ROSETTA* tree, int code, std::string message) {
    recordRosettaWarning(tree, code, message);
    reports_.push_back(std::to_string(code) + " " + message);
    return true;
  }
  static inline std::vector<std::string> reports_;
};

const std::string kErr = "ROSETTA Error: ";
const std::string kWarn = "ROSETTA Warning: ";
const std::string kDeser = "8 ROSETTA Error: Deserialization failure";

std::string grammar(const std::string& text) { return "8 " + kErr + text; }
std::string memberErr(int code, const std::string& name, const std::string& text) {
  return std::to_string(code) + " " + memberError(name, text);
}
std::string memberWarn(int code, const std::string& name, const std::string& text) {
  return std::to_string(code) + " " + memberWarning(name, text);
}

// ---- Writing -----------------------------------------------------------------

TEST_F(RosettaTextTest, WritesTheExampleAndTheEmptyTree) {
  ROSETTA tree;
  EXPECT_EQ(tree.serializeOut(), "[0]");
  ROSETTA sub;
  sub.setFlag("x");
  tree.setInt("n", 5);
  tree.setString("t", "a b&c");
  tree.setRosetta("sub", &sub);
  EXPECT_EQ(tree.serializeOut(), "[3&i#n=5&s#t=a+b%26c&R#sub=[1&f#x=]]");

  ROSETTA emptyInside;
  ROSETTA empty;
  emptyInside.setRosetta("e", &empty);
  EXPECT_EQ(emptyInside.serializeOut(), "[1&R#e=[0]]");
}

TEST_F(RosettaTextTest, WritesMembersInStoredOrderWhateverTheirValidity) {
  ROSETTA tree;
  tree.setInt("b", 2);
  tree.setInt("a", 1);
  EXPECT_EQ(tree.serializeOut(), "[2&i#b=2&i#a=1]");
  tree.sort();
  EXPECT_EQ(tree.serializeOut(), "[2&i#a=1&i#b=2]");

  // A member whose value failed to read is written as it stands.
  EXPECT_FALSE(tree.serializeIn("[1&i#a=7x]", true));
  EXPECT_FALSE(tree.isValid());
  EXPECT_EQ(tree.serializeOut(), "[2&i#a=7&i#b=2]");
}

TEST_F(RosettaTextTest, WritesValuesInTheirTextForms) {
  struct Case {
    const char* what;
    std::function<void(ROSETTA*)> set;
    std::string text;
  };
  const unsigned char bytes[] = {0, 1, 2, 0xfe, 0xff};
  const std::vector<Case> cases = {
      {"real 0.30000000000000004", [](ROSETTA* t) { t->setReal("v", 0.1 + 0.2); }, "r#v=0.3"},
      {"real 1e20", [](ROSETTA* t) { t->setReal("v", 1e20); }, "r#v=1e+20"},
      {"real -0", [](ROSETTA* t) { t->setReal("v", -0.0); }, "r#v=-0"},
      {"real 5", [](ROSETTA* t) { t->setReal("v", 5.0); }, "r#v=5"},
      {"text a b&c", [](ROSETTA* t) { t->setString("v", "a b&c"); }, "s#v=a+b%26c"},
      {"text 50% off", [](ROSETTA* t) { t->setString("v", "50% off"); }, "s#v=50%25+off"},
      {"text cafe", [](ROSETTA* t) { t->setString("v", "caf\xc3\xa9"); }, "s#v=caf%C3%A9"},
      {"text x=[1]", [](ROSETTA* t) { t->setString("v", "x=[1]"); }, "s#v=x%3D%5B1%5D"},
      {"text with NUL", [](ROSETTA* t) { t->setString("v", std::string("ab\0cd", 5)); },
       "s#v=ab"},
      {"bool", [](ROSETTA* t) { t->setBool("v", false); }, "b#v=F"},
      {"date", [](ROSETTA* t) { t->setDate("v", XDATE(2010, 1, 5)); }, "d#v=2010-01-05"},
      {"bad date", [](ROSETTA* t) { t->setDate("v", XDATE(2038, 1, 1)); }, "d#v=ERROR"},
      {"date-time", [](ROSETTA* t) { t->setTime("v", XTIME(2010, 1, 5, 9, 5, 30)); },
       "t#v=2010-01-05T09:05:30"},
      {"binary", [&](ROSETTA* t) { t->setBinob("v", XBINOB(5, bytes)); }, "o#v=AAEC/v8="},
      {"empty binary", [](ROSETTA* t) { t->setBinob("v", XBINOB()); }, "o#v="},
      {"invalid binary", [](ROSETTA* t) { t->setBinob("v", ROSETTA::errorBinob); }, "o#v=!"},
  };
  for (const Case& c : cases) {
    ROSETTA tree;
    c.set(&tree);
    EXPECT_EQ(tree.serializeOut(), "[1&" + c.text + "]") << c.what;
  }
}

// ---- Round trips -----------------------------------------------------------------

// Reads text into a fresh tree and expects it to read cleanly.
std::unique_ptr<ROSETTA> readClean(const std::string& text) {
  auto tree = std::make_unique<ROSETTA>();
  EXPECT_TRUE(tree->serializeIn(text, true)) << text;
  EXPECT_TRUE(tree->isValid()) << text;
  return tree;
}

TEST_F(RosettaTextTest, EveryTypeAndItsBoundaryValuesRoundTrip) {
  const unsigned char all[] = {0, 1, 127, 128, 255};
  ROSETTA nested;
  nested.setInt("x", -1);
  ROSETTA empty;

  ROSETTA tree;
  tree.setFlag("f");
  tree.setInt("i_min", INT_MIN);
  tree.setInt("i_max", INT_MAX);
  tree.setInt("i_zero", 0);
  tree.setLint("l_min", LLONG_MIN);
  tree.setLint("l_max", LLONG_MAX);
  tree.setBool("b_t", true);
  tree.setBool("b_f", false);
  tree.setReal("r_max", DBL_MAX);
  tree.setReal("r_lowest", -DBL_MAX);
  tree.setReal("r_denorm", std::numeric_limits<double>::denorm_min());
  tree.setReal("r_zero", 0.0);
  tree.setReal("r_neg_zero", -0.0);
  tree.setReal("r_16_digits", 1234567890.123456);
  tree.setString("s_empty", "");
  tree.setString("s_plain", "Az09(),-./:_");
  tree.setDate("d_first", XDATE(1800, 1, 1));
  tree.setDate("d_last", XDATE(2037, 12, 31));
  tree.setTime("t_first", XTIME(1800, 1, 1, 0, 0, 0));
  tree.setTime("t_last", XTIME(2037, 12, 31, 23, 59, 59));
  tree.setBinob("o_bytes", XBINOB(5, all));
  tree.setBinob("o_empty", XBINOB());
  tree.setRosetta("R_nested", &nested);
  tree.setRosetta("R_empty", &empty);

  const std::string text = tree.serializeOut();
  std::unique_ptr<ROSETTA> back = readClean(text);
  EXPECT_TRUE(back->isEqual(&tree)) << text;
  EXPECT_EQ(back->serializeOut(), text);
  EXPECT_EQ(back->count(), tree.count());
  for (int i = 0; i < tree.count(); ++i) {
    EXPECT_EQ(back->getName(i), tree.getName(i));  // same order
    EXPECT_EQ(back->getType(i), tree.getType(i)) << tree.getName(i);
  }
  EXPECT_EQ(back->getInt("i_min"), INT_MIN);
  EXPECT_EQ(back->getLint("l_min"), LLONG_MIN);
  EXPECT_EQ(back->getReal("r_max"), DBL_MAX);
  EXPECT_EQ(back->getReal("r_lowest"), -DBL_MAX);
  EXPECT_EQ(back->getReal("r_denorm"), std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(std::signbit(back->getReal("r_neg_zero")));
  EXPECT_EQ(back->getBinob("o_bytes").size(), 5);
  EXPECT_TRUE(back->isRosetta("R_empty"));
  EXPECT_TRUE(g_rosetta_errors.empty()) << lastError();
  EXPECT_TRUE(g_rosetta_warnings.empty());
}

TEST_F(RosettaTextTest, RealsKeepSixteenDigitsAndReadBackToTheSameText) {
  // The form keeps 16 significant digits: 0.1 + 0.2 comes back as 0.3, and
  // every value written once is a fixed point of writing and reading.
  for (double v : {0.1 + 0.2, DBL_MIN, 1.0 / 3.0, -2.5e-300, 6.02214076e23, DBL_MAX}) {
    ROSETTA tree;
    tree.setReal("v", v);
    const std::string once = tree.serializeOut();
    std::unique_ptr<ROSETTA> back = readClean(once);
    EXPECT_EQ(back->serializeOut(), once);
    EXPECT_NEAR(back->getReal("v") / v, 1.0, 1e-15) << once;
  }
}

TEST_F(RosettaTextTest, TextWithEveryByteRoundTripsExceptTheControlBytesOneToEight) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  ROSETTA tree;
  tree.setString("s", all);
  const std::string text = tree.serializeOut();
  // Only plain bytes stand for themselves; the line holds no blank, no line
  // end and none of the grammar's own characters outside the frame.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(8).find_first_of("&#=[]"), text.size() - 8 - 1);

  ROSETTA back;
  EXPECT_TRUE(back.serializeIn(text, true));
  std::string expected = all;
  for (int b = 1; b <= 8; ++b) expected[b - 1] = '?';
  EXPECT_EQ(back.getString("s"), expected);
  // Bytes 1 to 8 are written as %01 .. %08, which the reader takes for
  // suspicious escapes: one warning each, and the tree stays valid.
  EXPECT_EQ(g_rosetta_warnings.size(), 8u);
  for (const auto& w : g_rosetta_warnings) {
    EXPECT_EQ(w.code, 3);
    EXPECT_EQ(w.message, memberWarning("s", "decode_URL: suspicious escape code ignored"));
  }
  EXPECT_TRUE(back.isValid());

  // From byte 9 on, every byte survives.
  ROSETTA upper;
  upper.setString("s", all.substr(8));
  ROSETTA upperBack;
  EXPECT_TRUE(upperBack.serializeIn(upper.serializeOut(), true));
  EXPECT_EQ(upperBack.getString("s"), all.substr(8));
}

TEST_F(RosettaTextTest, NestedTreesRoundTrip) {
  // Five levels, each holding a value and the next level.
  ROSETTA level;
  level.setString("leaf", "deep & down");
  for (int i = 4; i >= 0; --i) {
    ROSETTA up;
    up.setInt("depth", i);
    up.setRosetta("next", &level);
    level = up;
  }
  const std::string text = level.serializeOut();
  std::unique_ptr<ROSETTA> back = readClean(text);
  EXPECT_TRUE(back->isEqual(&level));
  EXPECT_EQ(back->getString("next.next.next.next.next.leaf"), "deep & down");
  EXPECT_EQ(back->getInt("next.next.next.next.depth"), 4);
}

TEST_F(RosettaTextTest, ReadsTheFixtureRecordLine) {
  // A record as a dataset file holds it: members c0 .. in column order.
  std::string line = readTestData("rosetta_record.txt");
  ASSERT_FALSE(line.empty());
  if (line.back() == '\n') line.pop_back();
  std::unique_ptr<ROSETTA> record = readClean(line);
  EXPECT_EQ(record->count(), 12);
  EXPECT_EQ(record->getInt("c0"), 1000017);
  EXPECT_EQ(record->getString("c3"), "Left hand, 2 fingers & thumb");
  EXPECT_EQ(record->getReal("c4"), 71.25);
  EXPECT_EQ(record->getDate("c5").iso(), "1952-03-08");
  EXPECT_EQ(record->getTime("c6").iso(), "2009-11-30T14:02:59");
  EXPECT_EQ(record->getLint("c7"), 12345678901234LL);
  EXPECT_FALSE(record->getBool("c8"));
  EXPECT_TRUE(record->flagExists("c9"));
  EXPECT_EQ(record->getInt("c10.a"), -3);
  EXPECT_EQ(record->getString("c11"), "");
  EXPECT_FALSE(record->isSorted());  // c10 came after c9
  EXPECT_EQ(record->serializeOut(), line);
}

// ---- Malformed lines -------------------------------------------------------------

struct Malformed {
  const char* text;
  std::vector<std::string> reports;  // code and full message, in order
};

TEST_F(RosettaTextTest, MalformedLinesReportTheirErrors) {
  const std::string kPremature = grammar("Serialization ends prematurely");
  const std::string kNoAmp = grammar("Serialization is missing '&'");
  const std::string kNoHash = grammar("Serialization is missing '#'");
  const std::string kName = grammar("Serialization contains invalid/unterminated name");
  const std::string kSpurious = grammar("Serialization has spurious extra characters at end");
  auto failedOn = [](const char* name) {
    return grammar(std::string("serializeInValue, failed on member \"") + name + "\"");
  };
  auto invalidValue = [](const char* name, const char* value) {
    return "7 " + kErr + "serializeIn, field \"" + name + "\" contains invalid value \"" + value +
           "\"";
  };
  const std::vector<Malformed> cases = {
      // The frame.
      {" [0]", {grammar("Serialization does not begin '['")}},
      {"", {grammar("Serialization does not begin '['")}},
      {"0]", {grammar("Serialization does not begin '['")}},
      {"[", {kNoAmp, kDeser}},
      {"[]", {kNoAmp, kDeser}},
      {"[3]", {kNoAmp, kDeser}},
      {"[-1&i#a=1]", {kNoAmp, kDeser}},
      {"[0]\n", {kNoAmp, kDeser}},
      {"[0&i#a=1]", {grammar("Serialization has npairs_expected < 1"), kDeser}},
      {"[&i#a=1]", {grammar("Serialization has npairs_expected < 1"), kDeser}},
      // The member count.
      {"[2&i#a=1]", {grammar("Serialization has count(1) <> npairs_expected(2)"), kDeser}},
      {"[1&i#a=1&i#b=2]", {grammar("Serialization has count(2) <> npairs_expected(1)"), kDeser}},
      {"[4294967297&i#a=1]",
       {grammar("Serialization has count(1) <> npairs_expected(2147483647)"), kDeser}},
      // A member's "&", "#" and "=".
      {"[1&ia=1]", {kNoHash, kDeser}},
      {"[1&", {kNoHash, kDeser}},
      {"[1&i", {kNoHash, kDeser}},
      {"[1&i#a=1&", {kNoHash, kDeser}},
      {"[1&i#=1]", {kName, kDeser}},
      {"[1&i#a-b=1]", {kName, kDeser}},
      {"[1&i#a]", {kName, kDeser}},
      {"[1&i#a", {kName, kDeser}},
      {"[1&i#a=1", {kPremature, kDeser}},
      {"[1&i#a=", {kPremature, kDeser}},
      {"[1&i#a=[1]", {kPremature, kDeser}},
      // What follows the tree.
      {"[1&i#a=1]x", {kSpurious, kDeser}},
      {"[1&i#a=1]\n", {kSpurious, kDeser}},
      {"[1&i#a=1]]", {kSpurious, kDeser}},
      // Type letters.
      {"[1&x#a=1]", {grammar("serializeInMember, unrecognised type 120 ('x')"), kDeser}},
      {"[1&I#a=1]", {grammar("serializeInMember, unrecognised type 73 ('I')"), kDeser}},
      {"[1&&#a=1]", {grammar("serializeInMember, unrecognised type 38 ('&')"), kDeser}},
      // Values refused by their type.
      {"[1&i#a=1x]", {invalidValue("a", "1x"), failedOn("a"), kDeser}},
      {"[1&i#a=+5]", {invalidValue("a", "+5"), failedOn("a"), kDeser}},
      {"[1&i#a= 5]", {invalidValue("a", " 5"), failedOn("a"), kDeser}},
      {"[1&l#a=1.0]", {invalidValue("a", "1.0"), failedOn("a"), kDeser}},
      {"[1&f#a=1]", {invalidValue("a", "1"), failedOn("a"), kDeser}},
      {"[1&b#v=t]", {invalidValue("v", "t"), failedOn("v"), kDeser}},
      {"[1&b#v=]", {invalidValue("v", ""), failedOn("v"), kDeser}},
      {"[1&r#x=inf]", {invalidValue("x", "inf"), failedOn("x"), kDeser}},
      {"[1&r#x=1e999]", {invalidValue("x", "1e999"), failedOn("x"), kDeser}},
      {"[1&d#d=2010-1-5]", {invalidValue("d", "2010-1-5"), failedOn("d"), kDeser}},
      {"[1&d#d=2038-01-01]", {invalidValue("d", "2038-01-01"), failedOn("d"), kDeser}},
      // An invalid date-time is refused without a report of its own.
      {"[1&t#t=2010-01-05 09:05:30]", {failedOn("t"), kDeser}},
      {"[1&t#t=ERROR]", {failedOn("t"), kDeser}},
      {"[1&o#b=!]", {memberErr(7, "b", "serializeIn, bad XBINOB"), failedOn("b"), kDeser}},
      // Nested trees.
      {"[1&R#a=x]",
       {grammar("Serialization does not begin '['"), failedOn("a"), kDeser}},
      {"[1&R#a=]",
       {grammar("Serialization does not begin '['"), failedOn("a"), kDeser}},
      {"[1&R#a=[1&i#b=1x]]",
       {invalidValue("b", "1x"), failedOn("b"), kDeser, failedOn("a"), kDeser}},
      {"[1&R#a=[2&i#b=1]]",
       {grammar("Serialization has count(1) <> npairs_expected(2)"), kDeser, failedOn("a"),
        kDeser}},
      {"[1&R#a=[0]x]", {kNoAmp, kDeser, failedOn("a"), kDeser}},
      // A nested tree that never ends is the enclosing tree's premature end:
      // nothing inside it is read.
      {"[1&R#a=[1&x#b=1]", {kPremature, kDeser}},
      {"[1&R#a=[1&R#b=[1&i#c=1]", {kPremature, kDeser}},
      // A letter "[" or "]" shifts the brackets of what follows.
      {"[1&R#a=[1&]#x=1]]", {kPremature, kDeser, failedOn("a"), kDeser}},
      {"[1&R#a=[1&[#x=1]]]",
       {grammar("serializeInMember, unrecognised type 91 ('[')"), kDeser, failedOn("a"), kDeser}},
      {"[1&R#a=[1&R#b=[1&]#x=1]]]",
       {kPremature, kDeser, failedOn("b"), kDeser, failedOn("a"), kDeser}},
      {"[1&R#a=[1&R#b=[1&i#c=1]x]]",
       {kSpurious, kDeser, failedOn("b"), kDeser, failedOn("a"), kDeser}},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    recordAll();
    ROSETTA tree;
    EXPECT_FALSE(tree.serializeIn(c.text, true));
    EXPECT_FALSE(tree.isValid());
    EXPECT_EQ(reports(), c.reports);
  }
}

TEST_F(RosettaTextTest, AFailedValueStaysInTheTreeWithWhatWasParsed) {
  ROSETTA tree;
  EXPECT_FALSE(tree.serializeIn("[1&i#a=1x]", true));
  ASSERT_TRUE(tree.exists("a"));
  EXPECT_EQ(tree.getInt("a"), 1);
  EXPECT_FALSE(tree.pointerRoseBase("a")->isValid());

  ROSETTA plus;
  EXPECT_FALSE(plus.serializeIn("[1&i#a=+5]", true));
  EXPECT_EQ(plus.getInt("a"), 5);

  // Members read before the failure stay: there is no roll-back.
  ROSETTA partial;
  EXPECT_FALSE(partial.serializeIn("[3&i#a=1&s#b=x&q#c=1]", true));
  EXPECT_EQ(partial.serializeOut(), "[2&i#a=1&s#b=x]");
}

TEST_F(RosettaTextTest, ValuesThatReadWithoutReport) {
  struct Case {
    const char* text;
    std::string expected;  // the tree written again
  };
  const std::vector<Case> cases = {
      {"[1&i#a=]", "[1&i#a=0]"},
      {"[1&i#a=-]", "[1&i#a=0]"},
      {"[1&i#a=-0]", "[1&i#a=0]"},
      {"[1&i#a=007]", "[1&i#a=7]"},
      {"[1&l#a=-9223372036854775808]", "[1&l#a=-9223372036854775808]"},
      {"[1&r#x=abc]", "[1&r#x=0]"},
      {"[1&r#x=1.5kg]", "[1&r#x=1.5]"},
      {"[1&r#x=0x10]", "[1&r#x=16]"},
      {"[1&r#x=-1e-400]", "[1&r#x=-0]"},
      {"[1&b#t=T]", "[1&b#t=T]"},
      {"[1&f#x=]", "[1&f#x=]"},
      {"[1&o#b=]", "[1&o#b=]"},
      {"[1&o#b=AAEC/v8=]", "[1&o#b=AAEC/v8=]"},
      {"[1&d#d=05/01/2010]", "[1&d#d=2010-01-05]"},
      {"[1&t#t=2010-01-05t09:05:30]", "[1&t#t=2010-01-05T09:05:30]"},
      {"[1&s#s=%41%e9%09+]", "[1&s#s=A%E9%09+]"},
      {"[1&R#e=[0]]", "[1&R#e=[0]]"},
      {"[2&R#s=[1&i#a=1]&i#b=2]", "[2&R#s=[1&i#a=1]&i#b=2]"},
      {"[01&i#a=1]", "[1&i#a=1]"},
  };
  for (const Case& c : cases) {
    recordAll();
    std::unique_ptr<ROSETTA> tree = readClean(c.text);
    EXPECT_EQ(tree->serializeOut(), c.expected) << c.text;
    EXPECT_EQ(reports(), std::vector<std::string>()) << c.text;
  }

  ROSETTA nan;
  EXPECT_TRUE(nan.serializeIn("[1&r#x=nan]", true));
  EXPECT_TRUE(std::isnan(nan.getReal("x")));
}

TEST_F(RosettaTextTest, TextEscapesThatWarn) {
  const std::string kSuspicious = "decode_URL: suspicious escape code ignored";
  const std::string kUnhex = "ROSE_BASE::unhex, invalid non-hex char-code";
  const std::string kRaw = "decode_URL: unexpected unencoded character";
  struct Case {
    const char* text;
    std::string value;
    std::vector<std::string> reports;
  };
  const std::vector<Case> cases = {
      {"[1&s#s=%01]", "?", {memberWarn(3, "s", kSuspicious)}},
      {"[1&s#s=%G1x]", "?x", {memberErr(666, "s", kUnhex), memberWarn(3, "s", kSuspicious)}},
      {"[1&s#s=a%]", "a?", {memberErr(666, "s", kUnhex), memberWarn(3, "s", kSuspicious)}},
      {"[1&s#s=a%4]", "a?", {memberErr(666, "s", kUnhex), memberWarn(3, "s", kSuspicious)}},
      {"[1&s#s=a b~]", "a b~", {memberWarn(6, "s", kRaw), memberWarn(6, "s", kRaw)}},
      {"[1&s#s=x[y]z]", "x[y]z", {memberWarn(6, "s", kRaw), memberWarn(6, "s", kRaw)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    recordAll();
    ROSETTA tree;
    // The handler lets every report return true, so the read goes on.
    EXPECT_TRUE(tree.serializeIn(c.text, true));
    EXPECT_EQ(tree.getString("s"), c.value);
    EXPECT_EQ(reports(), c.reports);
  }

  // Without a handler and with the exception switch off, a warning answers
  // false and the value is not taken.
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA::setWarningHandler(nullptr);
  ROSETTA::useExceptions(false);
  ROSETTA quiet;
  EXPECT_FALSE(quiet.serializeIn("[1&s#s=%01&i#n=1]", false));
  EXPECT_EQ(quiet.getString("s"), "");
  EXPECT_EQ(quiet.getInt("n"), 1);
  EXPECT_FALSE(quiet.isValid());
}

// Found by the fuzzer: a raw control byte is kept with a warning, but the
// form cannot carry it, so the tree written and read again holds "?" there.
TEST_F(RosettaTextTest, ARawControlByteIsKeptButComesBackAsAQuestionMark) {
  ROSETTA tree;
  EXPECT_TRUE(tree.serializeIn(readTestData("rosetta_fuzz_raw_control.txt"), true));
  EXPECT_EQ(tree.getString("s"), "=-\x05" "41\xe9* ");
  EXPECT_EQ(g_rosetta_warnings.size(), 3u);  // "=", the byte 5 and "*"
  EXPECT_EQ(tree.serializeOut(), "[1&s#s=%3D-%0541%E9%2A+]");
  forgetReports();
  ROSETTA back;
  EXPECT_TRUE(back.serializeIn(tree.serializeOut(), true));
  EXPECT_EQ(back.getString("s"), "=-?41\xe9* ");
  ASSERT_EQ(g_rosetta_warnings.size(), 1u);
  EXPECT_EQ(g_rosetta_warnings[0].code, 3);
}

TEST_F(RosettaTextTest, TheFirstReportThrowsWithoutAHandler) {
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA::setWarningHandler(nullptr);
  struct Case {
    const char* text;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"[1&i#a=1x]", kErr + "serializeIn, field \"a\" contains invalid value \"1x\""},
      {"[1&i#a=4294967301]",
       kErr + "serializeIn, field \"a\" contains invalid value \"4294967301\""},
      {"[1&l#a=99999999999999999999]",
       kErr + "serializeIn, field \"a\" contains invalid value \"99999999999999999999\""},
      {"[1&i#a=1]x", kErr + "Serialization has spurious extra characters at end"},
      {"x", kErr + "Serialization does not begin '['"},
      {"[1&s#s=a b]", memberWarning("s", "decode_URL: unexpected unencoded character")},
      {"[1&R#a=[1&i#b=q]]", kErr + "serializeIn, field \"b\" contains invalid value \"q\""},
  };
  for (const Case& c : cases) {
    ROSETTA tree;
    try {
      tree.serializeIn(c.text, true);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const std::string& thrown) {
      EXPECT_EQ(thrown, c.thrown) << c.text;
    }
  }
  // The constructor reads the same way.
  try {
    ROSETTA tree(std::string("[1&i#a=1x]"));
    ADD_FAILURE() << "no exception from the constructor";
  } catch (const std::string& thrown) {
    EXPECT_EQ(thrown, kErr + "serializeIn, field \"a\" contains invalid value \"1x\"");
  }
  ROSETTA good(std::string("[2&i#a=1&s#b=x]"));
  EXPECT_TRUE(good.isValid());
  EXPECT_EQ(good.getString("b"), "x");
}

// A text the tree finds no memory to copy is told from one that does not
// read by the tree itself, not by its complaint, which stays the one the
// handler is given and the one thrown without it.
TEST_F(RosettaTextTest, AReadWithoutMemoryForItsTextIsToldFromABadText) {
  // Longer than any text this thread has read, whose room it keeps.
  const std::string big = "[1&s#note=" + std::string(size_t(1) << 24, 'n') + "]";
  ROSETTA tree;
  EXPECT_FALSE(tree.lastReadFoundNoMemory());
  {
    watched_heap::Refusal refusal(big.size());
    EXPECT_FALSE(tree.serializeIn(big, true));
  }
  EXPECT_TRUE(tree.lastReadFoundNoMemory());
  EXPECT_EQ(reports(),
            std::vector<std::string>{"666 " + kErr + "Malloc failure during serializeIn"});
  // Every later read says for itself, whether it reads or fails.
  for (const char* text : {"[1&i#a=1x]", "x", "[1&i#a=1]"}) {
    {
      watched_heap::Refusal refusal(big.size());
      EXPECT_FALSE(tree.serializeIn(big, true));
    }
    tree.serializeIn(text, true);
    EXPECT_FALSE(tree.lastReadFoundNoMemory()) << text;
  }

  ROSETTA::setErrorHandler(nullptr);
  ROSETTA thrown;
  try {
    watched_heap::Refusal refusal(big.size());
    thrown.serializeIn(big, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::string& complaint) {
    EXPECT_EQ(complaint, kErr + "Malloc failure during serializeIn");
  }
  EXPECT_TRUE(thrown.lastReadFoundNoMemory());
}

TEST_F(RosettaTextTest, ErrorsInsideANestedTreeAreReportedByIt) {
  ROSETTA tree;
  EXPECT_FALSE(tree.serializeIn("[2&i#n=1&R#a=[1&i#b=1x]]", true));
  ASSERT_EQ(g_rosetta_errors.size(), 5u);
  ROSETTA* nested = tree.pointerRosetta("a");
  ASSERT_NE(nested, nullptr);
  // value error, failed on b, Deserialization failure: the nested tree's.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_rosetta_errors[i].tree, nested) << i;
  for (int i = 3; i < 5; ++i) EXPECT_EQ(g_rosetta_errors[i].tree, &tree) << i;
  EXPECT_FALSE(nested->isValid());
  EXPECT_FALSE(tree.pointerRoseBase("a")->isValid());
  EXPECT_EQ(nested->getInt("b"), 1);
}

// ---- Reading into a tree that already holds members --------------------------------

TEST_F(RosettaTextTest, ReadingUpdatesNamedMembersAndKeepsTheOthers) {
  ROSETTA tree;
  tree.setInt("a", 1);
  tree.setString("z", "keep");
  EXPECT_TRUE(tree.serializeIn("[2&i#a=7&i#n=2]", true));
  EXPECT_EQ(tree.serializeOut(), "[3&i#a=7&s#z=keep&i#n=2]");

  // "[0]" changes nothing.
  EXPECT_TRUE(tree.serializeIn("[0]", true));
  EXPECT_EQ(tree.count(), 3);

  // A name given twice: the later value wins, one member.
  EXPECT_TRUE(tree.serializeIn("[3&i#q=1&i#q=2&i#a=3]", true));
  EXPECT_EQ(tree.serializeOut(), "[4&i#a=3&s#z=keep&i#n=2&i#q=2]");

  // A nested tree named again is read afresh.
  EXPECT_TRUE(tree.serializeIn("[2&R#r=[1&i#x=1]&R#r=[1&i#y=2]]", true));
  EXPECT_EQ(tree.getString("r"), "[1&i#y=2]");
}

TEST_F(RosettaTextTest, ATypeChangeIsRefusedUnlessTheTreeAllowsIt) {
  ROSETTA tree;
  tree.setString("a", "text");
  EXPECT_FALSE(tree.serializeIn("[1&i#a=7]", true));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "5 " + kErr + "cannot change member type",
                           grammar("serializeInMember, unrecognised type 105 ('i')"), kDeser}));
  EXPECT_EQ(tree.getString("a"), "text");

  // Within one text: the second a is refused.
  recordAll();
  ROSETTA fresh;
  EXPECT_FALSE(fresh.serializeIn("[2&i#a=1&s#a=x]", true));
  EXPECT_EQ(fresh.getInt("a"), 1);

  // With type changes allowed the member is replaced, at the end.
  recordAll();
  ROSETTA mutable_tree;
  mutable_tree.allowMutate(true);
  mutable_tree.setString("a", "text");
  mutable_tree.setInt("b", 1);
  EXPECT_TRUE(mutable_tree.serializeIn("[3&i#a=7&s#a=back&i#a=9]", true));
  EXPECT_EQ(mutable_tree.serializeOut(), "[2&i#b=1&i#a=9]");
  EXPECT_EQ(reports(), std::vector<std::string>());
}

TEST_F(RosettaTextTest, PermissionsAreThoseOfTheSetters) {
  ROSETTA noInsert;
  noInsert.setInt("a", 1);
  noInsert.allowInsert(false);
  EXPECT_FALSE(noInsert.serializeIn("[2&i#a=2&i#b=3]", true));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "2 " + kErr + "insert not allowed",
                           grammar("serializeInMember, unrecognised type 105 ('i')"), kDeser}));
  EXPECT_EQ(noInsert.getInt("a"), 2);
  EXPECT_FALSE(noInsert.exists("b"));

  recordAll();
  ROSETTA noUpdate;
  noUpdate.setFlag("f");
  noUpdate.setInt("a", 1);
  noUpdate.allowUpdate(false);
  // An existing flag is taken as it is, without a permission check.
  EXPECT_FALSE(noUpdate.serializeIn("[2&f#f=&i#a=2]", true));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "2 " + kErr + "update not allowed",
                           grammar("serializeInMember, unrecognised type 105 ('i')"), kDeser}));
  EXPECT_EQ(noUpdate.getInt("a"), 1);
}

TEST_F(RosettaTextTest, ACaseInsensitiveTreeFoldsTheNamesItReads) {
  ROSETTA tree;
  tree.caseSensitive(false);
  tree.setInt("abc", 1);
  EXPECT_TRUE(tree.serializeIn("[3&i#ABC=2&i#Xy=3&i#xY=4]", true));
  EXPECT_EQ(tree.serializeOut(), "[2&i#abc=2&i#xy=4]");
}

TEST_F(RosettaTextTest, AFailedMemberWithoutStoppingLetsTheOthersBeRead) {
  ROSETTA tree;
  EXPECT_FALSE(tree.serializeIn("[4&i#a=1x&i#b=2&R#c=[1&q#z=1]&i#d=4]", false));
  EXPECT_EQ(tree.getInt("b"), 2);
  EXPECT_EQ(tree.getInt("d"), 4);
  // The failures are reported, the frame then ends without a count report.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "7 " + kErr + "serializeIn, field \"a\" contains invalid value \"1x\"",
                           grammar("serializeInValue, failed on member \"a\""),
                           grammar("serializeInMember, unrecognised type 113 ('q')"), kDeser,
                           grammar("serializeInValue, failed on member \"c\""), kDeser}));

  // A failure in the last member ends the read there.
  recordAll();
  ROSETTA last;
  EXPECT_FALSE(last.serializeIn("[5&i#a=1&i#b=x]", false));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "7 " + kErr + "serializeIn, field \"b\" contains invalid value \"x\"",
                           grammar("serializeInValue, failed on member \"b\""), kDeser}));
}

// ---- Hostile input ------------------------------------------------------------------

std::string nestedText(int levels) {
  std::string text;
  for (int i = 0; i < levels - 1; ++i) text += "[1&R#n=";
  text += "[1&i#x=1]";
  text += std::string(static_cast<size_t>(levels - 1), ']');
  return text;
}

TEST_F(RosettaTextTest, TreesNestSixtyFourDeepAndNoDeeper) {
  std::unique_ptr<ROSETTA> deepest = readClean(nestedText(64));
  std::string path;
  for (int i = 0; i < 63; ++i) path += "n.";
  EXPECT_EQ(deepest->getInt(path + "x"), 1);
  EXPECT_EQ(deepest->serializeOut(), nestedText(64));

  ROSETTA tooDeep;
  EXPECT_FALSE(tooDeep.serializeIn(nestedText(65), true));
  std::vector<std::string> expected = {grammar("Serialization nests trees deeper than 64 levels"),
                                       kDeser};
  for (int i = 0; i < 63; ++i) {
    expected.push_back(grammar("serializeInValue, failed on member \"n\""));
    expected.push_back(kDeser);
  }
  EXPECT_EQ(reports(), expected);

  // Far deeper, and brackets that never close, refused just the same.
  recordAll();
  ROSETTA hostile;
  EXPECT_FALSE(hostile.serializeIn(nestedText(200000), true));
  EXPECT_EQ(reports().front(), grammar("Serialization nests trees deeper than 64 levels"));
  ROSETTA open;
  EXPECT_FALSE(open.serializeIn("[1&i#a=" + std::string(1000000, '['), true));
  ROSETTA openNested;
  std::string unclosed;
  for (int i = 0; i < 100000; ++i) unclosed += "[1&R#n=";
  EXPECT_FALSE(openNested.serializeIn(unclosed, true));
  EXPECT_EQ(reports().back(), kDeser);
}

TEST_F(RosettaTextTest, NulBytesEndTheTextWhereTheyStand) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> reports;
  };
  const std::vector<Case> cases = {
      {"[1&i#a=1]\0"s, {grammar("Serialization has spurious extra characters at end"), kDeser}},
      {"[1&i#a=1\0]"s, {grammar("Serialization ends prematurely"), kDeser}},
      {"[1&s#a=x\0y]"s, {grammar("Serialization ends prematurely"), kDeser}},
      {"[1&\0#a=1]"s, {grammar("Serialization is missing '#'"), kDeser}},
      {"[1&i#a\0=1]"s, {grammar("Serialization contains invalid/unterminated name"), kDeser}},
      {"[1\0&i#a=1]"s, {grammar("Serialization is missing '&'"), kDeser}},
      {"[1&R#a=[1&i#b=1\0]]"s, {grammar("Serialization ends prematurely"), kDeser}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    recordAll();
    ROSETTA tree;
    EXPECT_FALSE(tree.serializeIn(c.text, true));
    EXPECT_EQ(reports(), c.reports);
  }
}

TEST_F(RosettaTextTest, AWideRecordWithRepeatedNamesReadsAsTheTreeWould) {
  // 20000 members in no name order, every tenth name given twice with
  // another value: the later value wins, in the first one's place.
  std::vector<std::string> order;
  std::map<std::string, int> values;
  std::string body;
  int members = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "c" + std::to_string((i * 7919) % 20000);
    body += "&i#" + name + "=" + std::to_string(i);
    ++members;
    order.push_back(name);
    values[name] = i;
    if (i % 10 == 0) {
      body += "&i#" + name + "=" + std::to_string(-i);
      ++members;
      values[name] = -i;
    }
  }
  std::string expected = "[20000";
  for (const std::string& name : order) {
    expected += "&i#" + name + "=" + std::to_string(values[name]);
  }
  expected += "]";

  std::unique_ptr<ROSETTA> tree = readClean("[" + std::to_string(members) + body + "]");
  EXPECT_EQ(tree->count(), 20000);
  EXPECT_EQ(tree->serializeOut(), expected);
}

// While a tree meets names in length-then-byte order the reader appends
// them without a lookup; a name out of that order, a repeat among them,
// must still update the member that holds it, in its place. Each text is
// read whole and, for comparison, member by member through the tree's own
// setters.
TEST_F(RosettaTextTest, NamesInLengthThenByteOrderAndRepeatsAmongThem) {
  struct Member {
    char letter;
    std::string name;
    std::string value;
  };
  std::vector<std::vector<Member>> texts;
  std::vector<Member> wide;
  for (int i = 0; i < 2000; ++i) {
    wide.push_back({'i', "c" + std::to_string(i), std::to_string(i)});
  }
  for (int i : {5, 1999, 0, 10, 999}) wide.push_back({'i', "c" + std::to_string(i), "-7"});
  wide.push_back({'i', "c2000", "1"});
  texts.push_back(wide);
  texts.push_back({{'i', "a", "1"}, {'i', "a", "2"}});
  texts.push_back({{'i', "a", "1"}, {'i', "b", "2"}, {'i', "aa", "3"}, {'i', "b", "4"}});
  texts.push_back({{'s', "abcdefgh_1", "x"}, {'s', "abcdefgh_2", "y"}, {'s', "abcdefgh_2", "z"}});
  texts.push_back({{'s', "abcdefgh_2", "x"}, {'s', "abcdefgh_1", "y"}, {'s', "abcdefgh_2", "z"}});
  texts.push_back({{'s', "abcdefghij", "x"}, {'s', "abcdefghik", "y"}, {'s', "abcdefghij", "z"}});
  texts.push_back({{'s', "abcdefgh", "x"}, {'s', "abcdefgi", "y"}, {'s', "abcdefgh", "z"}});
  texts.push_back({{'i', "z", "1"}, {'i', "y1", "2"}, {'i', "x12", "3"}, {'i', "y1", "4"}});
  texts.push_back({{'R', "n", "[3&i#x=1&i#y=2&i#x=3]"}, {'R', "o", "[2&i#a=1&i#b=2]"},
                   {'R', "n", "[2&i#b=1&i#a=2]"}, {'f', "p", ""}, {'f', "o2", ""}});
  for (const std::vector<Member>& members : texts) {
    std::string text = "[" + std::to_string(members.size());
    for (const Member& m : members) {
      text += std::string("&") + m.letter + "#" + m.name + "=" + m.value;
    }
    text += "]";
    SCOPED_TRACE(text.substr(0, 80));
    recordAll();
    std::unique_ptr<ROSETTA> read = readClean(text);
    ROSETTA expected;
    for (const Member& m : members) {
      std::vector<char> value(m.value.begin(), m.value.end());
      value.push_back('\0');
      EXPECT_TRUE(expected.serializeInMember(m.letter, m.name.c_str(), value.data()));
    }
    EXPECT_EQ(read->serializeOut(), expected.serializeOut());
    EXPECT_EQ(read->isSorted(), expected.isSorted());
    EXPECT_EQ(reports(), std::vector<std::string>());
  }

  // Names already in the tree are updated where they stand.
  ROSETTA filled;
  filled.setInt("c3", 1);
  filled.setString("z", "kept");
  EXPECT_TRUE(filled.serializeIn("[3&i#c1=1&i#c3=2&i#c4=3]", true));
  EXPECT_EQ(filled.serializeOut(), "[4&i#c3=2&s#z=kept&i#c1=1&i#c4=3]");
  // A tree that is not case-sensitive has one member for two spellings.
  ROSETTA folded;
  folded.caseSensitive(false);
  EXPECT_TRUE(folded.serializeIn("[3&i#A=1&i#B=2&i#a=3]", true));
  EXPECT_EQ(folded.serializeOut(), "[2&i#a=3&i#b=2]");
  // A repeat under another type is refused: the member keeps its first type.
  recordAll();
  ROSETTA mixed;
  EXPECT_FALSE(mixed.serializeIn("[3&i#a=1&i#bb=2&s#a=x]", true));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "5 " + kErr + "cannot change member type",
                           grammar("serializeInMember, unrecognised type 115 ('s')"), kDeser}));
  EXPECT_EQ(mixed.serializeOut(), "[2&i#a=1&i#bb=2]");
}

// A caller's buffer of a given size reads as the same bytes in a text do,
// NUL bytes included; so does a buffer the reader may cut up in place.
TEST_F(RosettaTextTest, ReadingFromABufferOfAGivenSize) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {"[2&i#a=1&s#b=x+y]", "[0]", "[0]\0"s, "[1&i#a=1]\0x"s,
                                          "[1&i#a=1", "", "x", "[1&R#n=[0]]"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    recordAll();
    ROSETTA fromText;
    const bool textResult = fromText.serializeIn(text, true);
    const std::vector<std::string> textReports = reports();
    recordAll();
    ROSETTA fromBuffer;
    EXPECT_EQ(fromBuffer.serializeIn(text.data(), text.size(), true), textResult);
    EXPECT_EQ(reports(), textReports);
    EXPECT_EQ(fromBuffer.serializeOut(), fromText.serializeOut());
    EXPECT_EQ(fromBuffer.isValid(), fromText.isValid());

    recordAll();
    std::vector<char> given(text.begin(), text.end());
    given.push_back('\0');
    ROSETTA inPlace;
    EXPECT_EQ(inPlace.serializeInPlace(given.data(), text.size(), true), textResult);
    EXPECT_EQ(reports(), textReports);
    EXPECT_EQ(inPlace.serializeOut(), fromText.serializeOut());
    EXPECT_EQ(inPlace.isValid(), fromText.isValid());
  }
  recordAll();
  ROSETTA none;
  EXPECT_FALSE(none.serializeIn(nullptr, 5, true));
  EXPECT_EQ(reports(), std::vector<std::string>{grammar("Serialization does not begin '['")});
  recordAll();
  EXPECT_FALSE(none.serializeInPlace(nullptr, 5, true));
  EXPECT_EQ(reports(), std::vector<std::string>{grammar("Serialization does not begin '['")});
}

std::vector<std::string> g_xerror_messages;
void recordXerror(std::string, std::string message) { g_xerror_messages.push_back(message); }

TEST_F(RosettaTextTest, ReadingABinaryMemberRaisesNoFalseAlarm) {
  // The member is made with an empty object rather than a copy of the
  // invalid error object, whose copying the error base would report (and
  // kezconv print) for every binary member read.
  g_xerror_messages.clear();
  XERROR::setErrorCallBack(recordXerror);
  ROSETTA tree;
  EXPECT_TRUE(tree.serializeIn("[1&o#b=AAEC]", true));
  EXPECT_TRUE(tree.serializeIn("[1&o#b=eHk=]", true));  // the update path
  EXPECT_EQ(tree.getBinob("b").size(), 2);
  EXPECT_EQ(g_xerror_messages, std::vector<std::string>());
  // A value that is not base64 is still the binary object's error.
  EXPECT_FALSE(tree.serializeIn("[1&o#b=!]", true));
  EXPECT_EQ(g_xerror_messages,
            std::vector<std::string>{"insertBase64, internal failure in XENCODE::b64ToBin"});
  XERROR::setErrorCallBack(nullptr);
}

TEST_F(RosettaTextTest, EachReadFindsOnlyItsOwnMembers) {
  // Trees made and destroyed one after another often take the same
  // addresses, and so do their members: names placed by an earlier read
  // must not be found by a later one.
  for (int round = 0; round < 200; ++round) {
    auto tree = std::make_unique<ROSETTA>();
    ASSERT_TRUE(tree->serializeIn("[3&i#a=1&R#n=[2&i#a=2&i#a=3]&i#a=4]", true));
    ASSERT_EQ(tree->serializeOut(), "[2&i#a=4&R#n=[1&i#a=3]]");
  }
  // Nor after a read that ended with a thrown report half-way.
  ROSETTA::setErrorHandler(nullptr);
  for (int round = 0; round < 50; ++round) {
    auto broken = std::make_unique<ROSETTA>();
    EXPECT_THROW(broken->serializeIn("[3&i#a=1&i#b=2&i#c=x]", true), std::string);
    broken.reset();
    auto tree = std::make_unique<ROSETTA>();
    ASSERT_TRUE(tree->serializeIn("[3&i#b=5&i#a=6&i#b=7]", true));
    ASSERT_EQ(tree->serializeOut(), "[2&i#b=7&i#a=6]");
  }
}

// ---- The steps as entry points --------------------------------------------------------

TEST_F(RosettaTextTest, TheSplitAndTheMemberStepsOnTheirOwn) {
  ROSETTA tree;
  char work[] = "2&i#a=1&s#b=x+y]";
  EXPECT_TRUE(tree.serializeInSplit(work, true));
  EXPECT_EQ(tree.serializeOut(), "[2&i#a=1&s#b=x+y]");

  char bad[] = "1&i#a=1]x";
  EXPECT_FALSE(tree.serializeInSplit(bad, true));
  // The split reports its own errors but not "Deserialization failure".
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           grammar("Serialization has spurious extra characters at end")}));

  recordAll();
  ROSETTA single;
  char value[] = "a+b%21";
  EXPECT_TRUE(single.serializeInMember('s', "t", value));
  EXPECT_EQ(single.getString("t"), "a b!");
  char nested[] = "[1&i#x=3]";
  EXPECT_TRUE(single.serializeInMember('R', "n", nested));
  EXPECT_EQ(single.getInt("n.x"), 3);
  char number[] = "12";
  EXPECT_FALSE(single.serializeInMember('z', "q", number));
  EXPECT_FALSE(single.serializeInMember('i', "bad name", number));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           grammar("serializeInMember, unrecognised type 122 ('z')"),
                           memberErr(1, "bad name", "names must be alphanumeric+underscores only"),
                           "666 " + kErr + "ROSETTA:appendMember, new member not valid",
                           grammar("serializeInMember, unrecognised type 105 ('i')")}));
}

TEST_F(RosettaTextTest, InvalidDateTimesReadWhenAllowed) {
  ROSE_XTIME::setAllowDeserializeInvalid(true);
  std::unique_ptr<ROSETTA> tree = readClean("[1&t#t=ERROR]");
  EXPECT_EQ(tree->serializeOut(), "[1&t#t=ERROR]");
  ROSETTA other;
  EXPECT_FALSE(other.serializeIn("[1&t#t=error]", true));
}

}  // namespace
