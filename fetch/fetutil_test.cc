/*
 * Tests FETCH_UTIL's helpers and the process-wide settings they read or write: integer extraction,
 * acceptance of script and server names, repository registration through REPOSITORY::initTargets,
 * the authentication key file, and the user name taken from whoami. Each test sets FETCH_UTIL's
 * static members directly and captures stdout so that the exact messages can be compared. The
 * fixture's TearDown puts the changed settings back, so that no test depends on what ran before
 * it. The whoami test puts a script of its own first on PATH.
 */
#include "fetutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "ftarget.h"
#include "kez_settings.h"
#include "reposit.h"
#include "test_temp_dir.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Restores the process-wide settings a test changes.
class FetchUtilTest : public testing::Test {
 protected:
  // Runs after every test of this fixture, also after a failed one, so that later tests start from
  // these values whatever order they run in.
  void TearDown() override {
    FETCH_UTIL::target = nullptr;
    FETCH_UTIL::verbose = false;
    FETCH_UTIL::debug = false;
    FETCH_UTIL::remote_script.clear();
    FETCH_UTIL::remote_server.clear();
    FETCH_UTIL::auth_file = ".kezkey";
  }
};

TEST_F(FetchUtilTest, ExtractInt) {
  // The value extractInt returns for text it refuses. From the cases: up to nine digits with at
  // most one leading minus are read, so "999999999" is accepted but ten-digit "1000000000" is
  // refused. "", "-" and "007" are read as 0, 0 and 7.
  constexpr int kRefused = -1999999999;
  const std::pair<const char*, int> cases[] = {
      {"0", 0},         {"42", 42},          {"-42", -42},          {"", 0},
      {"-", 0},         {"007", 7},          {"999999999", 999999999}, {"-999999999", -999999999},
      {"1000000000", kRefused}, {"-1000000000", kRefused}, {"12a", kRefused}, {" 1", kRefused},
      {"+1", kRefused}, {"--1", kRefused},   {"1.5", kRefused},
  };
  // The streamed text labels a failing case with its input.
  for (const auto& [text, value] : cases) EXPECT_EQ(FETCH_UTIL::extractInt(text), value) << text;
}

TEST_F(FetchUtilTest, ScriptAndServerNames) {
  // The two verdicts differ for some names: "a/b_c.cgi" is a valid script path but not a valid
  // host name.
  struct Case {
    const char* name;
    bool script;  // accepted as a script path
    bool server;  // accepted as a host name
  } cases[] = {
      {"ward.cgi", true, true},       {"", true, true},           {"cgi-bin/ward.cgi", false, false},
      {"a/b_c.cgi", true, false},     {"127.0.0.1", true, true},  {"repo-1.example", false, false},
      {"ward cgi", false, false},     {"w%41rd", false, false},   {"caf\xc3\xa9", false, false},
  };
  for (const Case& item : cases) {
    // A different value beforehand shows whether an accepted name replaced it and a refused one
    // left it alone.
    FETCH_UTIL::remote_script = "before";
    FETCH_UTIL::remote_server = "before";
    CaptureStdout();
    EXPECT_EQ(FETCH_UTIL::specifyCGI(item.name), item.script) << item.name;
    EXPECT_EQ(FETCH_UTIL::checkServerName(item.name), item.server) << item.name;
    EXPECT_EQ(FETCH_UTIL::specifyServer(item.name), item.server) << item.name;
    const std::string said = GetCapturedStdout();
    EXPECT_EQ(FETCH_UTIL::remote_script, item.script ? item.name : "before");
    EXPECT_EQ(FETCH_UTIL::remote_server, item.server ? item.name : "before");
    const std::string quoted = std::string("\"") + item.name + "\"";
    // The three calls print in order. For "ward cgi": the script announcement, "UNACCEPTABLE
    // SCRIPT NAME", the server refusal from checkServerName (which makes no announcement), then
    // the server announcement and its refusal again.
    std::string expected = "\nSpecifying alternate CGI script " + quoted;
    if (!item.script) expected += "\nUNACCEPTABLE SCRIPT NAME";
    if (!item.server) expected += "\nUNACCEPTABLE SERVER NAME";
    expected += "\nSpecifying alternate server " + quoted;
    if (!item.server) expected += "\nUNACCEPTABLE SERVER NAME";
    EXPECT_EQ(said, expected) << item.name;
  }
}

// Each block hands target a list of its own, so the counts start from that block's list.
TEST_F(FetchUtilTest, BuiltInServersUnlessSomeAreForced) {
  {
    FETCH_TARGET list(false);
    FETCH_UTIL::target = &list;
    FETCH_UTIL::verbose = true;
    CaptureStdout();
    // With no forced names, each built-in host in KEZ_SETTINGS::kRepositoryHosts is registered,
    // and verbose prints one line per host.
    EXPECT_TRUE(REPOSITORY::initTargets({}));
    const std::string first = KEZ_SETTINGS::kRepositoryHosts[0];
    const std::string second = KEZ_SETTINGS::kRepositoryHosts[1];
    EXPECT_EQ(GetCapturedStdout(), "\nRegistering repository \"" + first +
                                       "\"\nRegistering repository \"" + second + "\"");
    ASSERT_EQ(list.nTargets(), 2);
  }
  {
    // A duplicate fails and does not count; verbose off says only that.
    FETCH_TARGET list(false);
    FETCH_UTIL::target = &list;
    FETCH_UTIL::verbose = false;
    CaptureStdout();
    // initTargets still succeeds because two distinct names register. Without verbose, only the
    // forcing notice and the failure are printed.
    EXPECT_TRUE(REPOSITORY::initTargets({"127.0.0.2", "127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(GetCapturedStdout(),
              "\nForcing remote repository\nFAILED to register repository \"127.0.0.2\"");
    EXPECT_EQ(list.nTargets(), 2);
  }
  {
    // An empty name counts as registered and leaves the list empty.
    FETCH_TARGET list(false);
    FETCH_UTIL::target = &list;
    CaptureStdout();
    EXPECT_TRUE(REPOSITORY::initTargets({""}));
    EXPECT_EQ(GetCapturedStdout(), "\nForcing remote repository");
    EXPECT_EQ(list.nTargets(), 0);
  }
  {
    // The name is registered beforehand, so the one forced name fails. No repository is then
    // registered by this call, so initTargets returns false and says so.
    FETCH_TARGET list(false);
    list.addTarget("127.0.0.2");
    FETCH_UTIL::target = &list;
    CaptureStdout();
    EXPECT_FALSE(REPOSITORY::initTargets({"127.0.0.2"}));
    EXPECT_EQ(GetCapturedStdout(),
              "\nForcing remote repository\nFAILED to register repository \"127.0.0.2\""
              "\nNo valid repositories targetted\n");
  }
}

// The key text is held for the whole run: in a type that wipes it.
static_assert(std::is_same<decltype(FETCH_UTIL::enc_key), SECRET_TEXT>::value,
              "the user's key text is a secret");

TEST_F(FetchUtilTest, KeyFile) {
  // Only the first 24 characters of this key line are expected to be kept in enc_key.
  const std::string key64 = "6b3f0e9a2c8d4f1b7e5a9c3d0f2b4e6a8c1d3f5b7a9e0c2d4f6b8a1c3e5d7f90";
  FETCH_UTIL::auth_file = KEZ_TEST_DATA_DIR "/sample.key";
  FETCH_UTIL::username = "someone";
  for (const bool verbose : {false, true}) {
    FETCH_UTIL::verbose = verbose;
    FETCH_UTIL::debug = verbose;
    // Reset on each pass, so the second pass proves the id is read again from the file.
    FETCH_UTIL::app_id = 0;
    CaptureStdout();
    EXPECT_TRUE(FETCH_UTIL::loadAuthentication());
    const std::string said = GetCapturedStdout();
    // Verbose with debug prints the user name and the application id; without them nothing is
    // printed.
    EXPECT_EQ(said, verbose ? "\nUsrNm: someone\nAppID: 4711" : "");
    EXPECT_EQ(FETCH_UTIL::app_id, 4711);
    EXPECT_EQ(FETCH_UTIL::enc_key.text(), key64.substr(0, 24));
  }

  FETCH_UTIL::auth_file = "/no/such/key";
  CaptureStdout();
  EXPECT_FALSE(FETCH_UTIL::loadAuthentication());
  EXPECT_EQ(GetCapturedStdout(), "\nFailed to open authentication file \"/no/such/key\"\n");

  // The debug switch reaches the key reader: a negative id is then taken.
  TestTempDir dir("fetutil");
  // The layout the reader takes: the id on the first line, the key on the second.
  dir.put("negative", "-5\n" + key64 + "\n");
  FETCH_UTIL::auth_file = dir.path("negative");
  FETCH_UTIL::verbose = false;
  FETCH_UTIL::debug = false;
  CaptureStdout();
  EXPECT_FALSE(FETCH_UTIL::loadAuthentication());
  EXPECT_EQ(GetCapturedStdout(), "\nInvalid application id \"-5\"\n");
  FETCH_UTIL::debug = true;
  CaptureStdout();
  EXPECT_TRUE(FETCH_UTIL::loadAuthentication());
  // The debug output is read only to end the capture.
  GetCapturedStdout();
  EXPECT_EQ(FETCH_UTIL::app_id, -5);
}

// getUsername runs whoami as found through PATH. The test writes a shell script of that name into
// a temporary folder and puts the folder first.
TEST_F(FetchUtilTest, UserNameIsTheFirstLineOfWhoami) {
  TestTempDir dir("fetutil");
  const char* saved = getenv("PATH");
  const std::string path = saved == nullptr ? "" : saved;
  struct Case {
    const char* what;
    const char* script;  // whoami's body
    std::string name;
  } cases[] = {
      {"a line", "echo alice", "alice"},
      {"CR LF, then more", "printf 'bob\\r\\nsecond\\n'", "bob"},
      {"no line end", "printf carol", "carol"},
      {"nothing", "true", "error"},
      {"an empty line", "echo", ""},
      {"a long line", "printf '%0100d\\n' 7", std::string(79, '0')},
  };
  for (const Case& item : cases) {
    dir.put("whoami", std::string("#!/bin/sh\n") + item.script + "\n");
    // The script must be executable to be run through PATH.
    chmod(dir.path("whoami").c_str(), 0755);
    // The temporary folder comes first, so this whoami is found before any other.
    setenv("PATH", (dir.dir + ":" + path).c_str(), 1);
    EXPECT_EQ(FETCH_UTIL::getUsername(), item.name) << item.what;
  }
  // PATH is restored for the tests that follow.
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
