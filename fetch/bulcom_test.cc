// Properties of the transfer keys. Their exact values for the build's
// settings are pinned against an independent derivation by
// tests/test_fetch_keys.py.
#include "bulcom.h"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace {

// The shape splice gives every key: two 32-digit lower-case MD5 hex digests interleaved, 64
// characters from 0-9 and a-f.
bool isKey(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// 24 characters, the length getDownloadPW's key24 has.
const SECRET_TEXT kKey24("6b723c79b40178bd41c7496c");
const std::string kEmd5 = "0123456789abcdef0123456789abcdef";

SECRET_TEXT key24(const char* digits) { return SECRET_TEXT(std::string(digits)); }

// Every key, and the key text it is derived from, is held in a type that
// wipes it.
static_assert(std::is_same<decltype(BULCOM::getUploadPWGene(0, 0, "", 0, 0)), SECRET_TEXT>::value,
              "upload keys are secrets");
// decltype does not evaluate its operand, so these calls are never made; the zero and empty
// arguments only select the signature.
static_assert(std::is_same<decltype(BULCOM::getDownloadPW(0, 0, SECRET_TEXT(), "")),
                           SECRET_TEXT>::value,
              "download keys are secrets");
static_assert(std::is_same<decltype(BULCOM::getUploadPWFile(0, 0, 0, 0, 0, 0, 0)),
                           SECRET_TEXT>::value,
              "file upload keys are secrets");

TEST(Bulcom, TagsCountByTheirFirstThreeCharacters) {
  // A two-character tag is padded with a blank; a longer one is cut.
  EXPECT_EQ(BULCOM::getUploadPWGene(4711, 3, "rc", 1500000000, 1).text(),
            BULCOM::getUploadPWGene(4711, 3, "rc ", 1500000000, 1).text());
  EXPECT_EQ(BULCOM::getUploadPWGene(4711, 3, "affy66", 1500000000, 1).text(),
            BULCOM::getUploadPWGene(4711, 3, "aff", 1500000000, 1).text());
  // "rcx" differs from "rc" in its third character, a blank after padding, so the keys must
  // differ.
  EXPECT_NE(BULCOM::getUploadPWGene(4711, 3, "rc", 1500000000, 1).text(),
            BULCOM::getUploadPWGene(4711, 3, "rcx", 1500000000, 1).text());
}

TEST(Bulcom, EveryInputChangesTheKey) {
  // Each entry after the first changes one input of the first: seven calls, and six distinct keys
  // expected.
  std::set<std::string> upload = {
      BULCOM::getUploadPWGene(4711, 3, "affy", 1500000000, 1).text(),
      BULCOM::getUploadPWGene(4712, 3, "affy", 1500000000, 1).text(),
      BULCOM::getUploadPWGene(4711, 0, "affy", 1500000000, 1).text(),
      BULCOM::getUploadPWGene(4711, -3, "affy", 1500000000, 1).text(),
      BULCOM::getUploadPWGene(4711, 3, "affx", 1500000000, 1).text(),
      BULCOM::getUploadPWGene(4711, 3, "affy", 1500000001, 1).text(),
      BULCOM::getUploadPWGene(4711, 3, "affy", 1500000000, 2).text(),
  };
  EXPECT_EQ(upload.size(), 6u);  // "affy" and "affx" agree in their first three
  // Each entry differs from the first in one input, including the first and the last digit of
  // key24 and an empty MD5 text, so all seven keys must differ.
  std::set<std::string> download = {
      BULCOM::getDownloadPW(4711, 1500000000, kKey24, kEmd5).text(),
      BULCOM::getDownloadPW(4712, 1500000000, kKey24, kEmd5).text(),
      BULCOM::getDownloadPW(4711, 1500000001, kKey24, kEmd5).text(),
      BULCOM::getDownloadPW(4711, 1500000000, key24("7b3f0e9a2c8d4f1b7e5a9c3d"), kEmd5).text(),
      BULCOM::getDownloadPW(4711, 1500000000, key24("6b3f0e9a2c8d4f1b7e5a9c3e"), kEmd5).text(),
      BULCOM::getDownloadPW(4711, 1500000000, kKey24, "1123456789abcdef0123456789abcdef").text(),
      BULCOM::getDownloadPW(4711, 1500000000, kKey24, "").text(),
  };
  EXPECT_EQ(download.size(), 7u);
  std::set<std::string> file;
  // Each pass sets one of the seven parameters to 100 and leaves the others at 1 to 7. With the
  // unchanged call, eight distinct keys show that every parameter reaches the key.
  for (int p = 0; p < 7; ++p) {
    int v[7] = {1, 2, 3, 4, 5, 6, 7};
    v[p] = 100;
    file.insert(BULCOM::getUploadPWFile(v[0], v[1], v[2], v[3], v[4], v[5], v[6]).text());
  }
  file.insert(BULCOM::getUploadPWFile(1, 2, 3, 4, 5, 6, 7).text());
  EXPECT_EQ(file.size(), 8u);
  // Whatever the inputs, every key has the 64-digit form isKey checks.
  for (const auto* keys : {&upload, &download, &file}) {
    for (const std::string& key : *keys) EXPECT_TRUE(isKey(key)) << key;
  }
}

}  // namespace
