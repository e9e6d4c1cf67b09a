/*
 * Checks the command-line helpers by calling each with chosen inputs and comparing both its result
 * and what it printed, which is captured from standard output with gtest's capture functions.
 * readTheseFlags builds an argv that begins with a program name, an input file and a format, so
 * readFlags starts at index 3 just as main calls it. Its FlagRun carries the acceptance, the
 * printout and the filled settings back to the assertions. selectionsConflict is tested both on
 * settings read from flags and on settings set by hand.
 */
#include "kezconv_cli.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Names of 64 and 65 characters sit on either side of the upper bound, and the empty name falls
// below the lower one. Each forbidden character is tried alone between two letters, so the message
// must name exactly that character.
TEST(ValidFilenameTest, LengthAndForbiddenCharacters) {
  struct Case {
    std::string name;
    bool valid;
    const char* printed;
  };
  const std::string longest(64, 'a');
  const Case cases[] = {
      {"a", true, ""},
      {longest, true, ""},
      {"../dir.x/f-1_2.kez", true, ""},
      {"", false, "\nFile names must be 1-64 characters long"},
      {longest + "a", false, "\nFile names must be 1-64 characters long"},
      {"a b", false, "\nCharacter \" \" is not allowed in filenames"},
      {"a<b", false, "\nCharacter \"<\" is not allowed in filenames"},
      {"a>b", false, "\nCharacter \">\" is not allowed in filenames"},
      {"a&b", false, "\nCharacter \"&\" is not allowed in filenames"},
      {"a*b", false, "\nCharacter \"*\" is not allowed in filenames"},
      {"a%b", false, "\nCharacter \"%\" is not allowed in filenames"},
      {"a$b", false, "\nCharacter \"$\" is not allowed in filenames"},
      {"a'b", false, "\nCharacter \"'\" is not allowed in filenames"},
      {"a\"b", false, "\nCharacter \"\"\" is not allowed in filenames"},
      // Only the first offending character is named.
      {"x*y z", false, "\nCharacter \"*\" is not allowed in filenames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture starts before the call and ends right after it, so the expected text is everything
    // validFilename printed, including its leading newline. A valid name must print nothing at
    // all.
    testing::internal::CaptureStdout();
    bool valid = validFilename(c.name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(valid, c.valid);
  }
}

// Any text outside the accepted shape gives -1999666333 instead of failing. A leading plus, a
// blank, a doubled minus and a tenth digit each fall outside that shape, while leading zeros still
// count toward the nine digits.
TEST(ExtractIntTest, SignAndAtMostNineDigits) {
  const int kInvalid = -1999666333;
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"31", 31},          {"0", 0},           {"", 0},          {"-", 0},
      {"-4", -4},          {"123456789", 123456789}, {"-123456789", -123456789},
      {"000000031", 31},   {"1234567890", kInvalid}, {"abc", kInvalid},
      {"3a", kInvalid},    {"+3", kInvalid},   {" 3", kInvalid}, {"--3", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extractInt(c.text), c.value);
  }
}

// Runs readFlags on the flags given (as the arguments after input and format).
struct FlagRun {
  bool accepted;
  std::string printed;
  KezconvSettings settings;
};

// flags is taken by value, so &flag[0] points into strings that live until this function returns,
// which covers the whole readFlags call.
FlagRun readTheseFlags(std::vector<std::string> flags) {
  std::vector<char*> argv = {const_cast<char*>("kezconv"), const_cast<char*>("in.tab"),
                             const_cast<char*>("csv")};
  for (std::string& flag : flags) argv.push_back(&flag[0]);
  FlagRun run;
  testing::internal::CaptureStdout();
  // 3 is the index of the first flag, after the program name, the input file and the format.
  run.accepted = readFlags(static_cast<int>(argv.size()), argv.data(), 3, &run.settings);
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

// Uppercase letters select the same flag as lowercase ones. -g collects each value in order (5,
// then 7) instead of overwriting. Because all three of -i, -s and -x are set, the settings also
// conflict.
TEST(ReadFlagsTest, EachFlagStoresItsGluedValueInEitherCase) {
  FlagRun run = readTheseFlags({"-oresult", "-Eenc.kez", "-g5", "-G7", "-Iin.txt", "-S31",
                                "-xout.txt"});
  EXPECT_TRUE(run.accepted);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.settings.outf, "result");
  EXPECT_EQ(run.settings.efile, "enc.kez");
  EXPECT_EQ(run.settings.groups, (std::vector<int>{5, 7}));
  EXPECT_EQ(run.settings.ilist, "in.txt");
  EXPECT_EQ(run.settings.sfield_id, 31);
  EXPECT_EQ(run.settings.xlist, "out.txt");
  EXPECT_TRUE(selectionsConflict(run.settings));
}

// -o, -s and -e each appear twice, in mixed case, and the later value replaces the earlier one.
// 123456789 is the largest value of nine digits that extractInt accepts.
TEST(ReadFlagsTest, TheLastValueWins) {
  FlagRun run = readTheseFlags({"-oa", "-Ob", "-s3", "-s123456789", "-ee1", "-Ee2"});
  EXPECT_TRUE(run.accepted);
  EXPECT_EQ(run.settings.outf, "b");
  EXPECT_EQ(run.settings.sfield_id, 123456789);
  EXPECT_EQ(run.settings.efile, "e2");
}

// With no flags, sfield_id stays -1 and the strings stay empty, which selectionsConflict reads as
// no selection.
TEST(ReadFlagsTest, NoFlagsLeaveTheDefaults) {
  FlagRun run = readTheseFlags({});
  EXPECT_TRUE(run.accepted);
  EXPECT_EQ(run.settings.outf, "");
  EXPECT_EQ(run.settings.efile, "");
  EXPECT_EQ(run.settings.sfield_id, -1);
  EXPECT_FALSE(selectionsConflict(run.settings));
}

// For a file-name flag, the validFilename message comes first, then the flag's own line with its
// value quoted. A bad number gives only the flag's line. An empty value after -o or -e fails the
// length check. In the last case, the valid -s31 before -g0 does not prevent the failure, and the
// unknown -q is never reached.
TEST(ReadFlagsTest, TheFirstFailingFlagIsNamedAndEndsTheReading) {
  struct Case {
    std::vector<std::string> flags;
    std::string printed;
  };
  const std::string tooLong(65, 'e');
  const Case cases[] = {
      {{"-o"}, "\nFile names must be 1-64 characters long\nInvalid output file \"\""},
      {{"-e"}, "\nFile names must be 1-64 characters long\nInvalid encoding file \"\""},
      {{"-e" + tooLong}, ("\nFile names must be 1-64 characters long\nInvalid encoding file \"" +
                          tooLong + "\"")},
      {{"-ea b"}, "\nCharacter \" \" is not allowed in filenames\nInvalid encoding file \"a b\""},
      {{"-i*"}, "\nCharacter \"*\" is not allowed in filenames\nInvalid field-inclusion \"*\""},
      {{"-x$x"}, "\nCharacter \"$\" is not allowed in filenames\nInvalid field-exclusion \"$x\""},
      {{"-g0"}, "\nInvalid group \"0\""},
      {{"-G-2"}, "\nInvalid group \"-2\""},
      {{"-s0"}, "\nInvalid single field-id \"0\""},
      {{"-s-4"}, "\nInvalid single field-id \"-4\""},
      {{"-sabc"}, "\nInvalid single field-id \"abc\""},
      {{"-s1234567890"}, "\nInvalid single field-id \"1234567890\""},
      {{"-s"}, "\nInvalid single field-id \"\""},
      {{"-q1"}, "\nUnrecognised flag -q"},
      {{"-Q1"}, "\nUnrecognised flag -Q"},
      {{"-"}, "\nUnrecognised flag -"},
      {{"o=x"}, "\nFlags must begin with '-'"},
      {{""}, "\nFlags must begin with '-'"},
      // Reading stops at the first failure; later flags are not looked at.
      {{"-s31", "-g0", "-q", "x"}, "\nInvalid group \"0\""},
  };
  for (const Case& c : cases) {
    // The first flag is distinct in every case, so it identifies a failing case.
    SCOPED_TRACE(c.flags[0]);
    FlagRun run = readTheseFlags(c.flags);
    EXPECT_FALSE(run.accepted);
    EXPECT_EQ(run.printed, c.printed);
  }
}

// All eight combinations of an inclusion list, a single field id and an exclusion list appear
// here. Any one alone is accepted, and any two or all three conflict. A sfield_id of -1 counts as
// unset.
TEST(SelectionsConflictTest, AnyTwoOfInclusionSingleAndExclusion) {
  struct Case {
    const char* ilist;
    int sfield_id;
    const char* xlist;
    bool conflict;
  };
  const Case cases[] = {
      {"", -1, "", false}, {"i", -1, "", false}, {"", 31, "", false}, {"", -1, "x", false},
      {"i", 31, "", true}, {"i", -1, "x", true}, {"", 31, "x", true},  {"i", 31, "x", true},
  };
  for (const Case& c : cases) {
    KezconvSettings settings;
    settings.ilist = c.ilist;
    settings.sfield_id = c.sfield_id;
    settings.xlist = c.xlist;
    EXPECT_EQ(selectionsConflict(settings), c.conflict)
        << c.ilist << " " << c.sfield_id << " " << c.xlist;
  }
}

// Both sinks put the newline before the message, so consecutive messages each start their own line
// and the output has no trailing newline. The creator name passed to xerrorCallback does not
// appear in the output.
TEST(MessageSinksTest, EachMessageIsALineOfItsOwn) {
  testing::internal::CaptureStdout();
  messageCallback("Starting data processing");
  xerrorCallback("XERROR", "num_cols not positive");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nStarting data processing\nValidity error: num_cols not positive");
}

}  // namespace
