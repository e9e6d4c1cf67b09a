/*
 * Tests for how REPOSITORY builds a request. fillGeneRequest and fillLinkRequest write their
 * fields in a fixed order, which serializeOut shows. addRequestCopy then appends a wbu field: the
 * request with the key added as wbk, encrypted under the upload key as hex. setPart, called after
 * that, keeps pix and par at the end of the request.
 */
#include "reposit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <type_traits>

#include "rosetta.h"
#include "secret_text.h"
#include "xaes.h"

namespace {

const SECRET_TEXT kUploadKey("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// The 24-character key of letters and digits placed in wbk.
const SECRET_TEXT kKey24("6b723c79b40178bd41c7496c");

TEST(Repository, RequestFieldsInTheServersOrder) {
  ROSETTA gene;
  // The flag before the last makes mp 1 or 0. A nonzero last argument adds ve as a ninth field.
  REPOSITORY::fillGeneRequest(&gene, 4711, 23, "affy", 1500000000, 1, "unx", "a user", true, 0);
  EXPECT_EQ(gene.serializeOut(),
            "[8&i#ai=4711&i#ch=23&s#dt=affy&i#tn=1500000000&i#wsq=1&s#wos=unx&s#un=a+user&i#mp=1]");
  ROSETTA release;
  REPOSITORY::fillGeneRequest(&release, 1, 0, "rel", 2, 3, "unx", "u", false, 4);
  EXPECT_EQ(release.serializeOut(),
            "[9&i#ai=1&i#ch=0&s#dt=rel&i#tn=2&i#wsq=3&s#wos=unx&s#un=u&i#mp=0&i#ve=4]");
  ROSETTA bridge;
  REPOSITORY::fillLinkRequest(&bridge, 1000, false, 2000, 5, 1, "unx", "u");
  EXPECT_EQ(bridge.serializeOut(), "[7&i#ai=1000&i#br=2000&i#tn=5&i#wsq=1&s#wos=unx&s#un=u&i#mp=0]");
  ROSETTA returned;
  // With the flag set, the second field is named rc instead of br.
  REPOSITORY::fillLinkRequest(&returned, 1000, true, 7, 5, 1, "unx", "u");
  EXPECT_EQ(returned.getName(1), "rc");
}

// The request copy in wbu, opened again.
std::string openCopy(const ROSETTA& request) {
  // decryptHex allocates the opened text, which is copied and then released with free.
  XAES cipher(kUploadKey.text());
  unsigned char* text = nullptr;
  int length = 0;
  EXPECT_TRUE(cipher.decryptHex(&text, &length, request.getString("wbu").c_str()));
  std::string copy(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  free(text);
  return copy;
}

TEST(Repository, RequestCopyCarriesTheKeyOnlyEncrypted) {
  for (bool debug : {false, true}) {
    ROSETTA request;
    REPOSITORY::fillLinkRequest(&request, 1000, false, 2000, 5, 1, "unx", "u");
    const std::string fields = request.serializeOut();
    ASSERT_TRUE(REPOSITORY::addRequestCopy(&request, kKey24, debug, kUploadKey));
    ASSERT_EQ(request.count(), 8);
    EXPECT_EQ(request.getName(7), "wbu");
    // The key shows in no serialized form of the request, only inside the encrypted copy.
    EXPECT_EQ(request.serializeOut().find(kKey24.text()), std::string::npos);
    // The copy: the fields, wbk, in debug mode dbg, and the text's NUL.
    std::string want = "[" + std::to_string(debug ? 9 : 8) + fields.substr(2, fields.size() - 3) +
                       "&s#wbk=" + kKey24.text() + (debug ? "&s#dbg=fopen()" : "") + "]";
    EXPECT_EQ(openCopy(request), want + std::string(1, '\0'));
  }
}

TEST(Repository, TheRequestCopyTextIsASecret) {
  // The text that holds the key is one that wipes itself, and only a key of
  // letters and digits (which the text form writes as they are) is put in.
  static_assert(std::is_same<decltype(REPOSITORY::requestCopyText(ROSETTA(), kKey24, false)),
                             SECRET_TEXT>::value,
                "the request copy's text is wiped when it goes");
  ROSETTA request;
  REPOSITORY::fillLinkRequest(&request, 1000, false, 2000, 5, 1, "unx", "u");
  EXPECT_EQ(REPOSITORY::requestCopyText(request, kKey24, false).text(),
            "[8&i#ai=1000&i#br=2000&i#tn=5&i#wsq=1&s#wos=unx&s#un=u&i#mp=0&s#wbk=" +
                kKey24.text() + "]");
  // An empty key, one holding '&' and one holding a space are each refused. requestCopyText is
  // then empty, and addRequestCopy returns false without adding wbu.
  for (const char* key : {"", "6b3f0e9a2c8d4f1b7e5a9c3&", "6b3f0e9a2c8d 4f1b7e5a9c3"}) {
    EXPECT_TRUE(REPOSITORY::requestCopyText(request, SECRET_TEXT(std::string(key)), false).empty())
        << key;
    EXPECT_FALSE(REPOSITORY::addRequestCopy(&request, SECRET_TEXT(std::string(key)), false,
                                            kUploadKey));
  }
  EXPECT_FALSE(request.exists("wbu"));
}

TEST(Repository, RequestCopyNeedsAUsableUploadKey) {
  ROSETTA request;
  REPOSITORY::fillLinkRequest(&request, 1000, true, 7, 5, 1, "unx", "u");
  // An upload key one digit short, or with a non-hex first character, makes addRequestCopy fail
  // before wbu is added.
  EXPECT_FALSE(REPOSITORY::addRequestCopy(&request, kKey24, false,
                                          SECRET_TEXT(kUploadKey.text().substr(1))));
  EXPECT_FALSE(REPOSITORY::addRequestCopy(&request, kKey24, false,
                                          SECRET_TEXT("x" + kUploadKey.text().substr(1))));
  EXPECT_FALSE(request.exists("wbu"));
}

TEST(Repository, PartFieldsStayLastAndChangeInPlace) {
  ROSETTA request;
  REPOSITORY::fillLinkRequest(&request, 1000, true, 7, 5, 1, "unx", "u");
  ASSERT_TRUE(REPOSITORY::addRequestCopy(&request, kKey24, false, kUploadKey));
  // setPart appends pix and par after wbu, and a second call rewrites pix where it is.
  REPOSITORY::setPart(&request, 0);
  const std::string part0 = request.serializeOut();
  REPOSITORY::setPart(&request, 2);
  std::string part2 = request.serializeOut();
  EXPECT_EQ(request.getName(8), "pix");
  EXPECT_EQ(request.getName(9), "par");
  // Putting pix 0 back turns part 2's text into part 0's exactly, so no other field moved or
  // changed.
  EXPECT_EQ(part2.replace(part2.find("&i#pix=2&"), 9, "&i#pix=0&"), part0);
  EXPECT_NE(part0.find("&i#pix=0&i#par=1]"), std::string::npos);
}

}  // namespace
