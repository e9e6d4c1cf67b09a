/*
 * Checks XENCODE with GoogleTest: known base64 answers, line breaking, each decode outcome,
 * argument failures, the text wrappers, hex round trips, the URL form, and the refusal of lengths
 * past int. The helpers encodeB64 and decodeB64 wrap the std::string encoder and decoder, and
 * decodeB64 records both the result and whether a buffer came back. Because last_error and the
 * chunking flag are process-wide, tests clear last_error before checks that expect it empty, and
 * the fixture turns chunking off after every test.
 */
#include "xencode.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string encodeB64(const std::string& bytes) {
  // The marker stays only if the encoder returns without writing.
  std::string out = "(unchanged)";
  EXPECT_TRUE(XENCODE::binToB64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()), &out));
  return out;
}

struct Decoded {
  bool ok;
  bool handedOut;
  std::string bytes;
  std::string error;
};

Decoded decodeB64(const std::string& text) {
  XENCODE::last_error = "";
  // Seeded non-null so handedOut tells a decoder that nulls *out apart from one that returns a
  // buffer; the string overload sets *out on every path.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  int length = -1;
  Decoded result;
  result.ok = XENCODE::b64ToBin(text, &out, &length);
  result.handedOut = out != nullptr;
  if (out != nullptr) {
    // Bytes from a failed decode are copied and freed too, since the caller owns them.
    result.bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    free(out);
  }
  result.error = XENCODE::getLastError();
  return result;
}

class XEncodeTest : public ::testing::Test {
 protected:
  // Tests that turn chunking on would otherwise change the output of later tests.
  void TearDown() override { XENCODE::b64ChunkingSet(false); }
};

// RFC 4648's test vectors and the padding cases.
TEST_F(XEncodeTest, Base64KnownAnswers) {
  // The last input is built with an explicit length of 3 so its NUL byte is kept; 0xFFFE00 splits
  // into 63, 63, 56, 0, i.e. "//4A".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeB64(bytes), text);
    Decoded back = decodeB64(text);
    EXPECT_TRUE(back.ok) << text;
    EXPECT_EQ(back.bytes, bytes) << text;
  }
}

TEST_F(XEncodeTest, Base64LineBreaksAfterEvery76Characters) {
  XENCODE::b64ChunkingSet(true);
  // 57 bytes are exactly 19 groups, one full 76-character line; 58 add a tail group; 114 fill two
  // lines.
  const std::string b57(57, 'a'), b58(58, 'a'), b114(114, 'a');
  std::string line = encodeB64(b57);
  ASSERT_EQ(line.size(), 77u);
  EXPECT_EQ(line.back(), '\n');
  std::string two = encodeB64(b58);
  // 20 groups give 80 characters, plus one newline at index 76 after the 19th group.
  ASSERT_EQ(two.size(), 81u);
  EXPECT_EQ(two[76], '\n');
  EXPECT_EQ(two.substr(77), "YQ==");
  std::string lines = encodeB64(b114);
  // 38 groups give 152 characters, plus newlines at 76 and 153; the last one stays at the very
  // end.
  EXPECT_EQ(lines.size(), 154u);
  EXPECT_EQ(lines[76], '\n');
  EXPECT_EQ(lines[153], '\n');
  // The broken text decodes to the same bytes.
  EXPECT_EQ(decodeB64(lines).bytes, b114);
}

TEST_F(XEncodeTest, Base64DecodingOutcomes) {
  struct Case {
    std::string text;
    bool ok;
    bool handedOut;
    std::string bytes;
    std::string error;
  };
  // handedOut separates failures that keep the bytes decoded so far from those that free the
  // buffer: "Zm9=x" keeps "fo" because three values were pending at its '=', while "=" and
  // "Zm9vY===" meet '=' with 0 or 1 pending and get nullptr.
  const Case cases[] = {
      {"", true, true, "", ""},
      {"\r\n\r\n", true, true, "", ""},
      {"Zm9v\r\nYmFy\r\n", true, true, "foobar", ""},
      {"Zm\r\n9vYmFy", true, true, "foobar", ""},
      {"Zm9", false, true, "", "b64ToBin, finished with non-zero byte"},
      {"Zm", false, true, "", "b64ToBin, finished with non-zero byte"},
      {"Zm9=x", false, true, "fo", "b64ToBin, invalid byte3 end"},
      {"Zg==x", false, true, "f", "b64ToBin, invalid byte2 end"},
      {"Zg=", false, true, "f", "b64ToBin, invalid byte2 end"},
      {"Zg=x", false, true, "f", "b64ToBin, invalid byte2 end"},
      {"=", false, false, "", "b64ToBin, invalid end"},
      {"Zm9vY===", false, false, "", "b64ToBin, invalid end"},
      {"Zm9 v", false, false, "", "b64ToBin, non-base64 input"},
      {"Zm9\tv", false, false, "", "b64ToBin, non-base64 input"},
      {"Zm9v!", false, false, "", "b64ToBin, non-base64 input"},
  };
  for (const Case& c : cases) {
    Decoded d = decodeB64(c.text);
    EXPECT_EQ(d.ok, c.ok) << c.text;
    EXPECT_EQ(d.handedOut, c.handedOut) << c.text;
    EXPECT_EQ(d.bytes, c.bytes) << c.text;
    EXPECT_EQ(d.error, c.error) << c.text;
  }
}

// The pointer-form base64 encoder leaves text and length untouched on argument errors, b64ToBin
// nulls its output, and the C-string decoder given a null pointer changes neither its output nor
// last_error.
TEST_F(XEncodeTest, ArgumentFailuresLeaveOutputsAsDocumented) {
  char* text = reinterpret_cast<char*>(1);
  int length = 7;
  unsigned char byte = 0;
  EXPECT_FALSE(XENCODE::binToB64(&byte, -1, &text, &length));
  EXPECT_EQ(XENCODE::getLastError(), "binToB64, invalid len_dat < 0");
  EXPECT_EQ(text, reinterpret_cast<char*>(1));
  EXPECT_FALSE(XENCODE::binToB64(nullptr, 1, &text, &length));
  EXPECT_EQ(XENCODE::getLastError(), "binToB64, NULL input *dat");
  EXPECT_EQ(length, 7);

  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
  EXPECT_FALSE(XENCODE::b64ToBin("Zg==", -1, &bytes, &length));
  EXPECT_EQ(XENCODE::getLastError(), "b64ToBin, invalid len_b64 < 0");
  EXPECT_EQ(bytes, nullptr);
  EXPECT_FALSE(XENCODE::b64ToBin(nullptr, 4, &bytes, &length));
  EXPECT_EQ(XENCODE::getLastError(), "b64ToBin, NULL input *dat");
  bytes = reinterpret_cast<unsigned char*>(1);
  // Reset so the next check can show that no message was written.
  XENCODE::last_error = "";
  EXPECT_FALSE(XENCODE::b64ToBin(static_cast<const char*>(nullptr), &bytes, &length));
  EXPECT_EQ(bytes, reinterpret_cast<unsigned char*>(1));
  EXPECT_EQ(XENCODE::getLastError(), "");

  // binToHex clears its output before its checks, unlike binToB64.
  EXPECT_FALSE(XENCODE::binToHex(&byte, -1, &text, &length));
  EXPECT_EQ(XENCODE::getLastError(), "binToHex, invalid len_dat < 0");
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(XENCODE::binToHex(nullptr, 1, &text, &length));
  EXPECT_EQ(XENCODE::getLastError(), "binToHex, NULL input *hex");

  std::string url = "old";
  EXPECT_FALSE(XENCODE::binToUrl("a", -1, &url));
  EXPECT_EQ(XENCODE::getLastError(), "binToUrl, invalid len_dat < 0");
  // binToUrl empties the string before failing.
  EXPECT_EQ(url, "");
  EXPECT_FALSE(XENCODE::binToUrl(nullptr, 1, &url));
  EXPECT_EQ(XENCODE::getLastError(), "binToUrl, NULL input *dat");
}

TEST_F(XEncodeTest, TextFormsRefuseNulBytesAndNullOutputs) {
  std::string out = "keep";
  EXPECT_FALSE(XENCODE::b64ToSz("AA==", &out));  // one NUL byte
  EXPECT_EQ(out, "keep");
  // "410042" decodes to 'A', NUL, 'B', so the hex wrapper refuses it in the same way.
  EXPECT_FALSE(XENCODE::hexToSz("410042", &out));
  EXPECT_EQ(out, "keep");
  // "Zg" fails to decode at all, as a partial group, and out still keeps its value.
  EXPECT_FALSE(XENCODE::b64ToSz("Zg", &out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(XENCODE::b64ToSz("Zm9v", &out));
  EXPECT_EQ(out, "foo");
  // Mixed case decodes; the encoding below comes back in upper case.
  EXPECT_TRUE(XENCODE::hexToSz("666f6F", &out));
  EXPECT_EQ(out, "foo");
  // Each wrapper refuses a null out before doing any work.
  EXPECT_FALSE(XENCODE::b64ToSz("Zm9v", nullptr));
  EXPECT_FALSE(XENCODE::hexToSz("66", nullptr));
  EXPECT_FALSE(XENCODE::szToB64("x", nullptr));
  EXPECT_FALSE(XENCODE::szToHex("x", nullptr));
  EXPECT_TRUE(XENCODE::szToB64("foo", &out));
  EXPECT_EQ(out, "Zm9v");
  EXPECT_TRUE(XENCODE::szToHex("foo", &out));
  EXPECT_EQ(out, "666F6F");
}

TEST_F(XEncodeTest, HexRoundTripAndDecodingOutcomes) {
  std::string all;
  // All 256 values, NUL included, so the round trip also shows that no byte is treated as a
  // terminator.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string hex;
  ASSERT_TRUE(XENCODE::szToHex(all, &hex));
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
  unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_TRUE(XENCODE::hexToBin(hex, &bytes, &length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)), all);
  free(bytes);

  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
    std::string error;
  };
  // The failures cover an odd length, a bad first pair, a bad second pair after one good byte, and
  // a NUL digit; each must leave bytes null.
  const Case cases[] = {
      {"", true, "", ""},
      {"aBcD", true, "\xab\xcd", ""},
      {"abc", false, "", "hexToBin, invalid input"},
      {"0g", false, "", "h2b, non-hex input"},
      {"00zz", false, "", "h2b, non-hex input"},
      {std::string("0\0", 2), false, "", "h2b, non-hex input"},
  };
  for (const Case& c : cases) {
    // Cleared per case, or a success's empty expected message would see the previous case's text.
    XENCODE::last_error = "";
    bytes = reinterpret_cast<unsigned char*>(1);
    bool ok = XENCODE::hexToBin(c.text, &bytes, &length);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(XENCODE::getLastError(), c.error) << c.text;
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)), c.bytes);
      free(bytes);
    } else {
      EXPECT_EQ(bytes, nullptr) << c.text;
    }
  }
}

TEST_F(XEncodeTest, IsHexAndPairDecoding) {
  EXPECT_TRUE(XENCODE::isHex(""));
  EXPECT_TRUE(XENCODE::isHex("09afAF"));
  XENCODE::last_error = "";
  EXPECT_FALSE(XENCODE::isHex("abc"));
  EXPECT_EQ(XENCODE::getLastError(), "");  // odd length: false at once
  EXPECT_FALSE(XENCODE::isHex("0x"));
  EXPECT_EQ(XENCODE::getLastError(), "h2b, non-hex input");
  // NUL bytes are not hex digits, even though the length is even.
  EXPECT_FALSE(XENCODE::isHex(std::string("\0\0", 2)));

  char two[2];
  XENCODE::b2h(0xA7, two);
  EXPECT_EQ(std::string(two, 2), "A7");
  // Seeded with 9 to show that a failed h2b leaves the byte alone.
  unsigned char byte = 9;
  EXPECT_FALSE(XENCODE::h2b("G0", &byte));
  EXPECT_EQ(byte, 9);
  EXPECT_TRUE(XENCODE::h2b("f0", &byte));
  EXPECT_EQ(byte, 0xF0);
}

TEST_F(XEncodeTest, UrlFormKeepsOnlyLettersAndDigits) {
  std::string out;
  // The length 10 keeps all the bytes; '-', '.', '_', '~' and the two high bytes are each escaped
  // as upper-case %XX.
  const std::string in = std::string("a Z9-._~\x80\xff", 10);
  ASSERT_TRUE(XENCODE::binToUrl(in.data(), static_cast<int>(in.size()), &out));
  EXPECT_EQ(out, "a+Z9%2D%2E%5F%7E%80%FF");
  ASSERT_TRUE(XENCODE::binToUrl("", 0, &out));
  EXPECT_EQ(out, "");
}

// A failure followed by a success: the failure's message is still the one reported.
TEST_F(XEncodeTest, LastErrorSurvivesLaterSuccess) {
  std::string out;
  EXPECT_FALSE(XENCODE::isHex("zz"));
  EXPECT_TRUE(XENCODE::szToB64("ok", &out));
  EXPECT_EQ(XENCODE::getLastError(), "h2b, non-hex input");
}

TEST_F(XEncodeTest, ValuesPastTheIntRangeAreRefusedNotWrapped) {
  // binToHex of more than INT_MAX / 2 bytes cannot report its length in an
  // int; it must refuse before touching the (here fake) input.
  char* text = nullptr;
  int length = 0;
  static unsigned char byte = 0;
  // 2^30 is one more than (INT_MAX - 1) / 2 = 2^30 - 1, the largest accepted count.
  EXPECT_FALSE(XENCODE::binToHex(&byte, 1 << 30, &text, &length));
  EXPECT_EQ(text, nullptr);
  // 0x7fffffff bytes need 715827883 groups, or 2863311532 characters, past INT_MAX - 1, so
  // binToB64 nulls text and refuses; chunking is off here because TearDown reset it.
  EXPECT_FALSE(XENCODE::binToB64(&byte, 0x7fffffff, &text, &length));
  EXPECT_EQ(text, nullptr);
}

}  // namespace
