/*
 * Checks AUTH_KEY against key files in the test data folder and against files made in a scratch
 * folder. Each case compares validity, the id, the key and its 24-character prefix, or else the
 * exact error message. The fixture changes into the data folder so that short names pass the
 * 64-character limit. Afterwards it restores both the working folder and the debug switch, since
 * debug is a static shared by every AUTH_KEY. The tests also show that the constructor checks the
 * name before any file is opened.
 */
#include "authkey.h"
#include "test_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace {

// The key of 64 hex digits that the valid fixtures are expected to yield; its first 24 characters
// are what getKey24 returns.
const std::string kKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

// Key-file names are limited to 64 characters, so the fixtures are opened
// by their short names from inside the fixture folder.
class AuthKeyTest : public ::testing::Test {
 protected:
  // The current folder is saved before chdir so that TearDown can return to it. An ASSERT in SetUp
  // stops the test if either step fails.
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(KEZ_TEST_DATA_DIR), 0);
  }
  void TearDown() override {
    // debug is static, so a test that turned it on would otherwise leave later tests accepting
    // negative ids.
    AUTH_KEY::setDebug(false);
    EXPECT_EQ(chdir(previous_.c_str()), 0);
  }
  std::string previous_;
};

struct KeyFileCase {
  const char* file;
  int id;             // 0 for an invalid file
  std::string key;    // the key when valid, else the exact message
};

// Valid cases check that getKey24 equals the first 24 characters, which for a 24-digit key is the
// whole key. Invalid cases expect exactly one recorded error, a zero id and empty keys. The id in
// a message is quoted from the start of the line to the end of its token, so leading blanks stay,
// as in "  0".
TEST_F(AuthKeyTest, KeyFilesGiveIdAndKeyOrTheExactMessage) {
  // Lowercase hex digits are kept as written, not converted to uppercase.
  const std::string lower = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  const KeyFileCase cases[] = {
      {"keyfile_plain.txt", 1234, kKey},
      {"keyfile_commented.txt", 1234, kKey},
      {"keyfile_crlf.txt", 1234, kKey},
      {"keyfile_letter_first.txt", 1234, kKey},
      {"keyfile_id_decimal.txt", 12, kKey},
      {"keyfile_long_line.txt", 77, kKey},  // a piece past 999 characters is a line
      {"keyfile_lower.txt", 1234, lower},
      {"keyfile_key24.txt", 1234, kKey.substr(0, 24)},
      {"keyfile_id_zero.txt", 0, "Invalid application id \"0\""},
      {"keyfile_id_zero_indented.txt", 0, "Invalid application id \"  0\""},
      {"keyfile_id_negative.txt", 0, "Invalid application id \"-5\""},
      {"keyfile_id_too_large.txt", 0, "Invalid application id \"99999999999\""},
      {"keyfile_id_only.txt", 0, "Failed to find application-id and/or decryption key"},
      {"keyfile_empty.txt", 0, "Failed to find application-id and/or decryption key"},
      {"keyfile_key63.txt", 0, "Authentication string must be in hexadecimal"},
      {"keyfile_key62.txt", 0, "Authentication string must be 24 or 64 characters"},
      {"keyfile_key_point.txt", 0, "Authentication string must be in hexadecimal"},
      {"keyfile_key_hyphen.txt", 0, "Authentication string must be in hexadecimal"},
      {"keyfile_missing.txt", 0, "Failed to open authentication file \"keyfile_missing.txt\""},
  };
  for (const KeyFileCase& c : cases) {
    SCOPED_TRACE(c.file);
    AUTH_KEY auth(c.file);
    if (c.id != 0) {
      EXPECT_TRUE(auth.isValid()) << auth.getLastError();
      EXPECT_EQ(auth.getAppId(), c.id);
      EXPECT_EQ(auth.getKey().text(), c.key);
      EXPECT_EQ(auth.getKey24().text(), c.key.substr(0, 24));
    } else {
      EXPECT_FALSE(auth.isValid());
      EXPECT_EQ(auth.getNErrors(), 1);
      EXPECT_EQ(auth.getLastError(), c.key);
      EXPECT_EQ(auth.getAppId(), 0);
      EXPECT_EQ(auth.getKey().text(), "");
      EXPECT_EQ(auth.getKey24().text(), "");
    }
  }
}

// The FIFO, /dev/zero and the directory are refused at open because they are not regular files.
// nul_bytes and nul_lines put the key after more than 65536 bytes (200000 NULs; 50000 lines of 3
// bytes), and late_key puts it after a line of 70000 '#'. None of them finds a key within the
// bytes read. early_key puts the key first, so the trailing NULs do not matter.
TEST_F(AuthKeyTest, OnlyRegularFilesAreReadAndOnlyTheirStart) {
  TestTempDir scratch("authkey");
  ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  const std::string keyLines = "1234\n" + kKey + "\n";
  scratch.put("nul_bytes", std::string(200000, '\0') + keyLines);
  scratch.put("nul_lines", [] {
    std::string lines;
    for (int i = 0; i < 50000; ++i) lines += std::string("\0\0\n", 3);
    return lines;
  }() + keyLines);
  scratch.put("late_key", std::string(70000, '#') + "\n" + keyLines);
  scratch.put("early_key", keyLines + std::string(200000, '\0'));
  const std::string notFound = "Failed to find application-id and/or decryption key";
  const std::pair<std::string, std::string> refused[] = {
      // Never opened: each could feed the reader forever or keep it waiting.
      {"/dev/zero", "Failed to open authentication file \"/dev/zero\""},
      {scratch.path("fifo"), "Failed to open authentication file \"" + scratch.path("fifo") + "\""},
      {scratch.dir, "Failed to open authentication file \"" + scratch.dir + "\""},
      // Read to the bound only: a key that stands beyond it is not found.
      {scratch.path("nul_bytes"), notFound},
      {scratch.path("nul_lines"), notFound},
      {scratch.path("late_key"), notFound},
  };
  for (const auto& [name, message] : refused) {
    SCOPED_TRACE(name);
    // Scratch paths must still pass the 64-character name check; otherwise the test would see the
    // length message instead of the expected one.
    ASSERT_LE(name.size(), 64u);
    AUTH_KEY auth(name);
    EXPECT_FALSE(auth.isValid());
    EXPECT_EQ(auth.getLastError(), message);
  }
  AUTH_KEY early(scratch.path("early_key"));
  EXPECT_TRUE(early.isValid()) << early.getLastError();
  EXPECT_EQ(early.getKey().text(), kKey);
}

// Negative ids are accepted only while debug is on, and zero stays invalid either way.
TEST_F(AuthKeyTest, DebugSwitchAdmitsNegativeIdsOnly) {
  AUTH_KEY::setDebug(true);
  AUTH_KEY negative("keyfile_id_negative.txt");
  EXPECT_TRUE(negative.isValid()) << negative.getLastError();
  EXPECT_EQ(negative.getAppId(), -5);
  AUTH_KEY zero("keyfile_id_zero.txt");
  EXPECT_EQ(zero.getLastError(), "Invalid application id \"0\"");
}

TEST_F(AuthKeyTest, FileNamesAreCheckedBeforeAnythingIsOpened) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", "File names must be 1-64 characters long"},
      {std::string(65, 'a'), "File names must be 1-64 characters long"},
      {std::string(64, 'a'), ""},
      {"C:\\keys/sub-dir/.kez_key.1", ""},
      {"my key", "Invalid character ( ) in filename"},
      {"~/.kezkey", "Invalid character (~) in filename"},
      {"key\xc3\xa9", "Invalid character (\xc3) in filename"},
      {"a;rm", "Invalid character (;) in filename"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AUTH_KEY::validFilename(c.name), c.message) << c.name;
  }
  // The constructor refuses a name containing a blank before it tries to open anything, and it
  // records the same message as validFilename.
  AUTH_KEY refused("keyfile plain.txt");
  EXPECT_FALSE(refused.isValid());
  EXPECT_EQ(refused.getLastError(), "Invalid character ( ) in filename");
}

// Calling loadKey on a valid object replaces the key when the new file is accepted. When the file
// is refused, loadKey returns the message but leaves both validity and the stored key unchanged.
TEST_F(AuthKeyTest, LoadKeyAnswersWithTheMessageAlone) {
  AUTH_KEY auth("keyfile_plain.txt");
  ASSERT_TRUE(auth.isValid());
  EXPECT_EQ(auth.loadKey("keyfile_key24.txt"), "");
  EXPECT_EQ(auth.getKey().text(), kKey.substr(0, 24));
  EXPECT_EQ(auth.loadKey("keyfile_key62.txt"), "Authentication string must be 24 or 64 characters");
  EXPECT_TRUE(auth.isValid());
  EXPECT_EQ(auth.getKey().text(), kKey.substr(0, 24));
}

}  // namespace
