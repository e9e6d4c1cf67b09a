/*
 * Checks the member text form one case at a time. Each table builds a member in a fresh or cleared
 * tree, writes or reads one value, and then compares the text, the validity flag, the held value
 * and the warnings and errors that the RosettaTest fixture collects. forgetReports is called
 * before the checks of a case, so the counts that follow belong to that case alone.
 * g_rosetta_handler_answer sets what the warning handler answers, and decodeURL returns that
 * answer after a warning. Escaping is checked over every byte from 1 to 255, decoding over broken
 * escapes, and reading over the range, format and sticky-validity rules of each member type.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "rosebase.h"
#include "rosetta_test_util.h"

namespace {

class RoseTextTest : public RosettaTest {};

TEST_F(RoseTextTest, ValuesWritten) {
  ROSETTA tree;
  ROSETTA nested;
  nested.setFlag("x");
  const unsigned char abc[] = {'a', 'b', 'c'};
  struct Case {
    std::function<ROSE_BASE*(ROSETTA*)> make;
    std::string written;
  };
  // Some of the expected texts follow from the code that writes them. Reals are written with 16
  // significant digits, so 0.30000000000000004 comes out as "0.3" and 1.0/3 as sixteen 3s, and
  // -0.0 keeps its sign. "ab\0cd" comes out as "ab" because the escaping stops at the first NUL. A
  // nested tree is written by its own serializeOut, and a null nested tree is written as "[0]".
  const std::vector<Case> cases = {
      {[](ROSETTA* t) { return t->setFlagPRet("v"); }, ""},
      {[](ROSETTA* t) { return t->setIntPRet("v", 5); }, "5"},
      {[](ROSETTA* t) { return t->setIntPRet("v", -2147483647 - 1); }, "-2147483648"},
      {[](ROSETTA* t) { return t->setLintPRet("v", -(1LL << 40)); }, "-1099511627776"},
      {[](ROSETTA* t) { return t->setBoolPRet("v", true); }, "T"},
      {[](ROSETTA* t) { return t->setBoolPRet("v", false); }, "F"},
      {[](ROSETTA* t) { return t->setRealPRet("v", 0.30000000000000004); }, "0.3"},
      {[](ROSETTA* t) { return t->setRealPRet("v", 1e20); }, "1e+20"},
      {[](ROSETTA* t) { return t->setRealPRet("v", -0.0); }, "-0"},
      {[](ROSETTA* t) { return t->setRealPRet("v", 5.0); }, "5"},
      {[](ROSETTA* t) { return t->setRealPRet("v", 1.0 / 3); }, "0.3333333333333333"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "a b&c"); }, "a+b%26c"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "50% off"); }, "50%25+off"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "caf\xc3\xa9"); }, "caf%C3%A9"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "x=[1]"); }, "x%3D%5B1%5D"},
      {[](ROSETTA* t) { return t->setStringPRet("v", std::string("ab\0cd", 5)); }, "ab"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "(a),-./:_Z9"); }, "(a),-./:_Z9"},
      {[](ROSETTA* t) { return t->setStringPRet("v", "\x01\x08"); }, "%01%08"},
      {[](ROSETTA* t) { return t->setStringPRet("v", ""); }, ""},
      {[](ROSETTA* t) { return t->setDatePRet("v", XDATE(2010, 1, 5)); }, "2010-01-05"},
      {[](ROSETTA* t) { return t->setDatePRet("v", XDATE(2038, 1, 1)); }, "ERROR"},
      {[](ROSETTA* t) { return t->setTimePRet("v", XTIME(2010, 1, 5, 9, 5, 30)); },
       "2010-01-05T09:05:30"},
      {[](ROSETTA* t) { return t->setTimePRet("v", XTIME(2010, 1, 5, 24, 0, 0)); }, "ERROR"},
      {[&](ROSETTA* t) { return t->setBinobPRet("v", XBINOB(3, abc)); }, "YWJj"},
      {[](ROSETTA* t) { return t->setBinobPRet("v", XBINOB()); }, ""},
      {[](ROSETTA* t) { return t->setBinobPRet("v", ROSETTA::errorBinob); }, "!"},
      {[&](ROSETTA* t) { return t->setRosettaPRet("v", &nested); }, "[1&f#x=]"},
      {[](ROSETTA* t) { return t->setRosettaPRet("v", nullptr); }, "[0]"},
  };
  for (const Case& c : cases) {
    // Clears the member the previous case added, so each lambda adds "v" to an empty tree.
    tree.clear();
    ROSE_BASE* member = c.make(&tree);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->serializeOutValue(), c.written) << c.written;
    // The full form is the type letter, then "#", the name, "=" and the value, so the flag case
    // gives "f#v=".
    EXPECT_EQ(member->serializeOut(), std::string(1, member->type()) + "#v=" + c.written);
  }
}

// Every byte 1 to 255: the escaped form holds nothing that the tree text
// gives a meaning to, and reading it back restores the byte (1 to 8 come
// back as "?", as the reader distrusts them).
TEST_F(RoseTextTest, EscapingOfEveryByte) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setStringPRet("v", "");
  const std::string plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789(),-./:_";
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE("byte " + std::to_string(byte));
    const char c = static_cast<char>(byte);
    char text[2] = {c, '\0'};
    // One byte escapes to at most three characters ("%XX"), and the NUL makes four.
    char out[4];
    member->encodeURL(text, out);
    std::string expected;
    if (c == ' ') {
      expected = "+";
    } else if (plain.find(c) != std::string::npos) {
      expected = text;
    } else {
      char hex[4];
      // Gives "%" and two uppercase digits, for example byte 233 gives "%E9".
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      expected = hex;
    }
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(ROSE_BASE::isPlainCharacter(c), plain.find(c) != std::string::npos);
    // None of the separators of the tree text may survive the escaping, whatever the byte.
    EXPECT_EQ(std::string(out).find_first_of(" &#=[]\r\n"), std::string::npos);

    forgetReports();
    // A byte under 9 draws a warning, and the result is then the handler's answer, so it is only
    // checked for bytes 9 and up. Byte 0 is left out because it would end the text.
    EXPECT_TRUE(member->decodeURL(out) || byte < 9);
    EXPECT_EQ(std::string(out), byte < 9 ? "?" : std::string(text));
    EXPECT_EQ(g_rosetta_warnings.size(), byte < 9 ? 1u : 0u);
  }
  char empty[1] = {'\0'};
  // Empty text writes only the NUL, so a one-byte buffer is enough.
  member->encodeURL("", empty);
  EXPECT_STREQ(empty, "");
}

TEST_F(RoseTextTest, DecodeURL) {
  const std::string kSuspicious = "decode_URL: suspicious escape code ignored";
  const std::string kRaw = "decode_URL: unexpected unencoded character";
  const std::string kHex = "ROSE_BASE::unhex, invalid non-hex char-code";
  struct Case {
    std::string in;
    std::string out;
    std::vector<std::pair<int, std::string>> warnings;
    std::vector<std::pair<int, std::string>> errors;
  };
  // Codes below 9 become "?" with warning 3. "%09" is the smallest code that is kept. A bad hex
  // digit makes unhex report 666 and return -1, which also falls below 9, so "%G1x" consumes three
  // bytes and keeps only "x". A "%" near the end consumes only what is left: "ab%" consumes 1 byte
  // and "ab%4" consumes 2. A bare byte that is not plain is kept with warning 6, once per byte.
  const std::vector<Case> cases = {
      {"%41", "A", {}, {}},
      {"%e9", "\xe9", {}, {}},
      {"%09", "\t", {}, {}},
      {"a+b", "a b", {}, {}},
      {"%2B%25", "+%", {}, {}},
      {"%01", "?", {{3, kSuspicious}}, {}},
      {"%00x", "?x", {{3, kSuspicious}}, {}},
      {"%G1x", "?x", {{3, kSuspicious}}, {{666, kHex}}},
      {"%1Gx", "?x", {{3, kSuspicious}}, {{666, kHex}}},
      {"ab%", "ab?", {{3, kSuspicious}}, {{666, kHex}}},
      {"ab%4", "ab?", {{3, kSuspicious}}, {{666, kHex}}},
      {"a b", "a b", {{6, kRaw}}, {}},
      {"~~", "~~", {{6, kRaw}, {6, kRaw}}, {}},
      {"", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    ROSETTA tree;
    ROSE_BASE* member = tree.setStringPRet("v", "");
    forgetReports();
    // decodeURL rewrites in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> buffer(c.in.begin(), c.in.end());
    buffer.push_back('\0');
    // With the handler answering true, the result is true even after warnings.
    g_rosetta_handler_answer = true;
    EXPECT_TRUE(member->decodeURL(buffer.data()));
    EXPECT_EQ(std::string(buffer.data()), c.out);
    ASSERT_EQ(g_rosetta_warnings.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(g_rosetta_warnings[i].code, c.warnings[i].first);
      EXPECT_EQ(g_rosetta_warnings[i].message, memberWarning("v", c.warnings[i].second));
    }
    ASSERT_EQ(g_rosetta_errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(g_rosetta_errors[i].code, c.errors[i].first);
      EXPECT_EQ(g_rosetta_errors[i].message, memberError("v", c.errors[i].second));
    }
    // The result is the answer of the last warning's report.
    buffer.assign(c.in.begin(), c.in.end());
    buffer.push_back('\0');
    g_rosetta_handler_answer = false;
    // With the answer false, the result is false exactly when the case gives at least one warning.
    // An unhex error never shows up here on its own, because each one also brings warning 3.
    EXPECT_EQ(member->decodeURL(buffer.data()), c.warnings.empty());
  }
}

TEST_F(RoseTextTest, DecodeWarningsWithoutHandler) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setStringPRet("v", "");
  // With no handler and exceptions still on, the warning is thrown as a std::string that holds the
  // message with the member prefix.
  ROSETTA::setWarningHandler(nullptr);
  char bad[] = "%01";
  try {
    member->decodeURL(bad);
    FAIL() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, memberWarning("v", "decode_URL: suspicious escape code ignored"));
  }
  ROSETTA::useExceptions(false);
  char raw[] = "a b";
  // Once exceptions are off, the unhandled warning makes decodeURL return false.
  EXPECT_FALSE(member->decodeURL(raw));
  EXPECT_TRUE(tree.isValid());  // warnings never touch validity
}

TEST_F(RoseTextTest, HexDigits) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setStringPRet("v", "");
  EXPECT_EQ(member->unhex("4a"), 0x4a);
  EXPECT_EQ(member->unhex("4A"), 0x4a);
  EXPECT_EQ(member->unhex("ff"), 255);
  EXPECT_EQ(member->unhex("00"), 0);
  EXPECT_TRUE(g_rosetta_errors.empty());
  // Each refused input gives exactly one error 666. For "" the first digit read is the NUL, so the
  // second is never read.
  EXPECT_EQ(member->unhex("g0"), -1);
  EXPECT_EQ(member->unhex("0g"), -1);
  EXPECT_EQ(member->unhex(""), -1);
  EXPECT_EQ(errorCodes(), (std::vector<int>{666, 666, 666}));
  // tohex writes two digits and no NUL, so the buffer is zeroed beforehand to keep two[2] as the
  // end of the text.
  char two[3] = {0, 0, 0};
  member->tohex(static_cast<char>(0xE9), two);
  EXPECT_STREQ(two, "E9");
  member->tohex('\n', two);
  EXPECT_STREQ(two, "0A");
}

TEST_F(RoseTextTest, ValuesRead) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<ROSE_BASE*(ROSETTA*)> make;
    std::string text;
    bool accepted;
    std::string stored;    // getString afterwards
    bool reportsError7;    // the "contains invalid value" report
  };
  auto i = [](ROSETTA* t) { return t->setIntPRet("a", 99); };
  auto l = [](ROSETTA* t) { return t->setLintPRet("a", 99); };
  auto b = [](ROSETTA* t) { return t->setBoolPRet("a", true); };
  auto r = [](ROSETTA* t) { return t->setRealPRet("a", 99); };
  auto f = [](ROSETTA* t) { return t->setFlagPRet("a"); };
  auto s = [](ROSETTA* t) { return t->setStringPRet("a", "old"); };
  auto d = [](ROSETTA* t) { return t->setDatePRet("a", XDATE(2000, 1, 1)); };
  auto tm = [](ROSETTA* t) { return t->setTimePRet("a", XTIME(2000, 1, 1, 0, 0, 0)); };
  // The return value and isValid must both equal accepted, and getString shows what the member
  // holds even when the text is refused. "" and "-" read as 0 without complaint, while "+5" and "
  // 5" are refused but still hold 5. "4294967301" is 2^32+5, so its low 32 bits give 5.
  // "99999999999999999999" saturates to the largest long long, whose low 32 bits are all ones,
  // giving -1. A refused bool holds false. A real keeps whatever number its text starts with, and
  // only an infinite result is refused. Strings are stored as given, with no decoding. A time with
  // a blank, or "ERROR", is refused without error 7, because the time member never reports one.
  const std::vector<Case> cases = {
      {i, "12", true, "12", false},
      {i, "-12", true, "-12", false},
      {i, "", true, "0", false},
      {i, "-", true, "0", false},
      {i, "1x", false, "1", true},
      {i, "+5", false, "5", true},
      {i, " 5", false, "5", true},
      // A number beyond the member's range is refused, holding what the
      // int's low 32 bits or the saturated 64-bit value make of it.
      {i, "2147483647", true, "2147483647", false},
      {i, "-2147483648", true, "-2147483648", false},
      {i, "2147483648", false, "-2147483648", true},
      {i, "-2147483649", false, "2147483647", true},
      {i, "4294967301", false, "5", true},
      {i, "99999999999999999999", false, "-1", true},
      {l, "9223372036854775807", true, "9223372036854775807", false},
      {l, "-9223372036854775808", true, "-9223372036854775808", false},
      {l, "9223372036854775808", false, "9223372036854775807", true},
      {l, "99999999999999999999", false, "9223372036854775807", true},
      {l, "-9223372036854775809", false, "-9223372036854775808", true},
      {l, "0x10", false, "0", true},
      {b, "T", true, "T", false},
      {b, "F", true, "F", false},
      {b, "t", false, "F", true},
      {b, "", false, "F", true},
      {r, "abc", true, "0", false},
      {r, "1.5kg", true, "1.5", false},
      {r, " 2e3", true, "2000", false},
      {r, "0x10", true, "16", false},
      {r, "inf", false, "inf", true},
      {r, "1e400", false, "inf", true},
      {r, "-1e400", false, "-inf", true},
      {f, "", true, "", false},
      {f, "x", false, "", true},
      {s, "as is+%", true, "as is+%", false},
      {s, "", true, "", false},
      {d, "2010-01-05", true, "2010-01-05", false},
      {d, "05/01/2010", true, "2010-01-05", false},
      {d, "2010-1-5", false, "ERROR", true},
      {d, "1799-12-31", false, "ERROR", true},
      {tm, "2010-01-05T09:05:30", true, "2010-01-05T09:05:30", false},
      {tm, "2010-01-05t09:05:30", true, "2010-01-05T09:05:30", false},
      {tm, "2010-01-05 09:05:30", false, "ERROR", false},
      {tm, "ERROR", false, "ERROR", false},
  };
  for (const Case& c : cases) {
    ROSETTA tree;
    ROSE_BASE* member = c.make(&tree);
    SCOPED_TRACE(std::string(1, member->type()) + " \"" + c.text + "\"");
    forgetReports();
    EXPECT_EQ(member->serializeInValue(c.text.c_str()), c.accepted);
    EXPECT_EQ(member->isValid(), c.accepted);
    EXPECT_EQ(member->getString(), c.stored);
    if (c.reportsError7) {
      ASSERT_EQ(g_rosetta_errors.size(), 1u);
      EXPECT_EQ(g_rosetta_errors[0].code, 7);
      EXPECT_EQ(g_rosetta_errors[0].message,
                "ROSETTA Error: serializeIn, field \"a\" contains invalid value \"" + c.text +
                    "\"");
    } else {
      EXPECT_TRUE(g_rosetta_errors.empty());
    }
  }
  ROSETTA tree;
  ROSE_BASE* real = tree.setRealPRet("x", 1);
  EXPECT_TRUE(real->serializeInValue("nan"));
  EXPECT_TRUE(std::isnan(real->getReal()));
  // NaN is accepted, yet it never compares equal, not even to another NaN.
  EXPECT_FALSE(real->equalValue(tree.setRealPRet("y", kNan)));
}

// An int member only ever clears its flag, so after one refusal it keeps returning false even
// though it holds 7. A real member sets its flag from each read, so one good value makes it valid
// again.
TEST_F(RoseTextTest, RefusedIntegerStaysInvalidButRealRecovers) {
  ROSETTA tree;
  ROSE_BASE* number = tree.setIntPRet("n", 0);
  EXPECT_FALSE(number->serializeInValue("x"));
  EXPECT_FALSE(number->serializeInValue("7"));
  EXPECT_EQ(number->getInt(), 7);
  ROSE_BASE* real = tree.setRealPRet("r", 0);
  EXPECT_FALSE(real->serializeInValue("inf"));
  EXPECT_TRUE(real->serializeInValue("2.5"));
  EXPECT_TRUE(real->isValid());
}

TEST_F(RoseTextTest, DateTimeErrorTextOnlyWhenAllowed) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setTimePRet("t", XTIME(2000, 1, 1, 0, 0, 0));
  // The switch is static, so it changes how every time member reads from here on.
  ROSE_XTIME::setAllowDeserializeInvalid(true);
  EXPECT_TRUE(ROSE_XTIME::getAllowDeserializeInvalid());
  EXPECT_TRUE(member->serializeInValue("ERROR"));
  EXPECT_TRUE(member->isValid());
  XTIME* held = tree.pointerTime("t");
  EXPECT_EQ(held->getYear(), -1);
  EXPECT_EQ(held->getHour(), -1);
  // The all -1 value is written back as the same "ERROR" text.
  EXPECT_EQ(member->serializeOutValue(), "ERROR");
  // Only the exact text: anything else that does not parse is still refused.
  EXPECT_FALSE(member->serializeInValue("error"));
  // Even the refused "error" reports nothing, because the time member gives no error 7.
  EXPECT_TRUE(g_rosetta_errors.empty());
}

TEST_F(RoseTextTest, BinaryObjectValues) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setBinobPRet("b", XBINOB());
  EXPECT_TRUE(member->serializeInValue("YWJj"));
  EXPECT_EQ(tree.getBinob("b").size(), 3);
  // Empty text gives a valid empty object rather than a refusal.
  EXPECT_TRUE(member->serializeInValue(""));
  EXPECT_EQ(tree.getBinob("b").size(), 0);
  EXPECT_TRUE(tree.getBinob("b").isValid());
  // A bad base64 text makes the member and the object it holds invalid. The report is "bad
  // XBINOB", not the "contains invalid value" form.
  EXPECT_FALSE(member->serializeInValue("!"));
  EXPECT_FALSE(member->isValid());
  EXPECT_FALSE(tree.pointerBinob("b")->isValid());
  ASSERT_EQ(g_rosetta_errors.size(), 1u);
  EXPECT_EQ(g_rosetta_errors[0].code, 7);
  EXPECT_EQ(g_rosetta_errors[0].message, memberError("b", "serializeIn, bad XBINOB"));
}

// The member starts out sharing the bytes of outside. Reading new text into it must leave
// outside's bytes as they were.
TEST_F(RoseTextTest, ReadingDoesNotChangeSharedBytes) {
  ROSETTA tree;
  const unsigned char abc[] = {'a', 'b', 'c'};
  XBINOB outside(3, abc);
  ROSE_BASE* member = tree.setBinobPRet("b", outside);
  EXPECT_TRUE(member->serializeInValue("eHk="));
  EXPECT_EQ(outside.extractBase64(), "YWJj");
  EXPECT_EQ(tree.getBinob("b").extractBase64(), "eHk=");
}

TEST_F(RoseTextTest, NestedTreeValues) {
  ROSETTA tree;
  ROSETTA old;
  old.setInt("stale", 1);
  ROSE_BASE* member = tree.setRosettaPRet("n", &old);
  // Reading clears the nested tree first, so the "stale" member is gone and only "a" remains.
  EXPECT_TRUE(member->serializeInValue("[1&i#a=1]"));
  EXPECT_EQ(tree.getString("n"), "[1&i#a=1]");  // cleared before reading
  EXPECT_TRUE(member->serializeInValue("[0]"));
  EXPECT_TRUE(tree.pointerRosetta("n")->isEmpty());
  EXPECT_TRUE(g_rosetta_errors.empty());

  // The error is raised inside the nested tree and reported against it, so the outer tree stays
  // valid. The member's flag is this flag AND the nested validity, so once it is false no later
  // read can make it true again.
  EXPECT_FALSE(member->serializeInValue("[1&i#a=1x]"));
  EXPECT_FALSE(member->isValid());
  ASSERT_FALSE(g_rosetta_errors.empty());
  EXPECT_EQ(g_rosetta_errors[0].tree, tree.pointerRosetta("n"));  // reported down there
  EXPECT_TRUE(tree.isValid());
  // Once refused, the member stays invalid even when a later value reads.
  EXPECT_FALSE(member->serializeInValue("[0]"));
}

TEST_F(RoseTextTest, ErrorSerializeInHasNoMemberPrefix) {
  ROSETTA tree;
  ROSE_BASE* member = tree.setIntPRet("n", 0);
  // Returns the owner's answer to the error and marks the owner invalid while leaving the member's
  // own flag alone. The message carries no member prefix.
  EXPECT_FALSE(member->errorSerializeIn("v&w"));
  EXPECT_EQ(lastError(), "ROSETTA Error: serializeIn, field \"n\" contains invalid value \"v&w\"");
  EXPECT_FALSE(tree.isValid());
  EXPECT_TRUE(member->isValid());
}

}  // namespace
