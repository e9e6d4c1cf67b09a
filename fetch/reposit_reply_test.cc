// Pieces of the reply checks that whole exchanges do not single out; every
// message is also met against the test repository in
// tests/test_fetch_repository.py.
#include "reposit_reply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comcrypt.h"
#include "kez_settings.h"
#include "secret_text.h"
#include "shown_text.h"
#include "xaes.h"
#include "xbinob.h"
#include "xencode.h"

namespace {

const SECRET_TEXT kDownloadKey("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// finalName joins the base, the suffix and "." with the extension. The cases show the following
// rules. A part of 30 bytes is dropped while 29 is kept. A part holding '/' is dropped, and so is
// one holding any byte outside 0x20..0x7E. An absent extension becomes "dat". Spaces, '_' and '~'
// stay as they are.
TEST(RepositoryReply, FinalNames) {
  const std::string thirty(30, 's');
  const std::string twentyNine(29, 's');
  struct Case {
    std::string sfx, ext, want;
  } cases[] = {
      {"_chr1", "bgen", "kez_affy_chr1.bgen"},
      {"", "dat", "kez_affy.dat"},
      {"", "", "kez_affy.dat"},
      {twentyNine, twentyNine, "kez_affy" + twentyNine + "." + twentyNine},
      {thirty, thirty, "kez_affy.dat"},
      {"/../up", "x/y", "kez_affy.dat"},
      // Any byte outside printable ASCII makes a part absent.
      {"\x1b[31mRED\n", "d\tt", "kez_affy.dat"},
      {"_b37", "txt\x7f", "kez_affy_b37.dat"},
      {"_caf\xc3\xa9", "\x9bt", "kez_affy.dat"},
      {" _~ ", "a b", "kez_affy _~ .a b"},
  };
  // Every case uses the same base, and the suffix is streamed so that a failure shows which case
  // it was.
  for (const Case& c : cases) {
    EXPECT_EQ(REPOSITORY_REPLY::finalName("kez_affy", c.sfx, c.ext), c.want) << c.sfx;
  }
}

// The cases show how sameDigest treats its arguments. With a count of zero, an empty second digest
// matches an empty first digest or kNoBytesMd5, but no other digest. With a nonzero count an empty
// second digest matches nothing, and two different digests do not match.
TEST(RepositoryReply, NoBytesHaveTheEmptyDigestOrTheMd5OfNoBytes) {
  const std::string none = REPOSITORY_REPLY::kNoBytesMd5;
  const std::string some = "0cc175b9c0f1b6a831c399e269772661";  // "a"
  EXPECT_TRUE(REPOSITORY_REPLY::sameDigest("", "", 0));
  EXPECT_TRUE(REPOSITORY_REPLY::sameDigest(none, "", 0));
  EXPECT_TRUE(REPOSITORY_REPLY::sameDigest(some, some, 1));
  EXPECT_FALSE(REPOSITORY_REPLY::sameDigest(none, "", 1));  // "" for bytes: no digest
  EXPECT_FALSE(REPOSITORY_REPLY::sameDigest(some, "", 0));
  EXPECT_FALSE(REPOSITORY_REPLY::sameDigest(none, some, 1));

  // Here zero bytes are unpacked and the found digest is empty, so rmd5 alone decides. The MD5 of
  // no bytes passes even though emd5 differs. Any other rmd5 gives the mismatch message, which
  // names rmd5 as expected and an empty found text.
  REPOSITORY_REPLY reply;
  reply.rsiz = 0;
  reply.emd5 = some;
  reply.rmd5 = none;
  EXPECT_EQ(reply.checkUnpacked(0, some, ""), "");
  reply.rmd5 = some;
  EXPECT_EQ(reply.checkUnpacked(0, some, ""),
            "Error: MD5 mis-match in extracted data\nExpected " + some + "\nFound ");
}

// wbf for the 65 bytes given, under the download key.
std::string wbfOf(const std::string& bytes) {
  // encryptBuf2Hex hands back a heap buffer of hex text. It is copied into a std::string and
  // released with free, so the caller owns nothing.
  XAES cipher(kDownloadKey.text());
  char* hex = cipher.encryptBuf2Hex(bytes.data(), static_cast<int>(bytes.size()));
  std::string text(hex);
  free(hex);
  return text;
}

// openPayloadKey accepts only 65 opened bytes whose first 64 are hex digits of either case. A
// length of 64 or 66 gives #LC. A non-hex digit or an early NUL among the 64 gives #NH.
TEST(RepositoryReply, PayloadKeyIsSixtyFourHexDigitsAndANul) {
  const std::string digits = "abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789";
  struct Case {
    std::string opened;
    std::string message;
  } cases[] = {
      {digits + std::string(1, '\0'), ""},
      {digits + "x", ""},  // the 65th byte is not part of the key
      {digits.substr(0, 10) + std::string(55, '\0'), "\nInternal decryption failure #NH"},
      {digits.substr(1) + "g" + std::string(1, '\0'), "\nInternal decryption failure #NH"},
      {digits, "\nInternal encryption failure #LC"},
      {digits + std::string(2, '\0'), "\nInternal encryption failure #LC"},
  };
  for (const Case& c : cases) {
    REPOSITORY_REPLY reply;
    reply.wbf = wbfOf(c.opened);
    // The key starts as "unset", so the check below shows whether a failing call left it
    // untouched.
    SECRET_TEXT key(std::string("unset"));
    EXPECT_EQ(reply.openPayloadKey(kDownloadKey, &key), c.message) << c.opened;
    // Only a successful call replaces the key, and then with the 64 digits alone, never the 65th
    // byte.
    EXPECT_EQ(key.text(), c.message.empty() ? digits : "unset");
  }
  REPOSITORY_REPLY reply;
  reply.wbf = wbfOf(digits + std::string(1, '\0'));
  SECRET_TEXT key;
  // A download key cut by two digits gives #DK. A wbf that is not a hex text, as "0g" below, gives
  // #FK.
  EXPECT_EQ(reply.openPayloadKey(SECRET_TEXT(kDownloadKey.text().substr(2)), &key),
            "\nInternal encryption failure #DK");
  reply.wbf = "0g";
  EXPECT_EQ(reply.openPayloadKey(kDownloadKey, &key), "\nInternal encryption failure #FK");
}

// locate looks for the body after the first empty line. Its first eight bytes give the metadata
// length in decimal, so "00000003" takes "[0]". An empty tree reads without error, leaves ext at
// "dat", and makes checkVerdict(0) report that no data file came.
TEST(RepositoryReply, FrameWithoutHttpHeaders) {
  // Without an empty line the body starts at the reply's end.
  const std::string bytes = "00000003[0]";
  XBINOB reply(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()));
  REPOSITORY_REPLY parsed;
  EXPECT_EQ(parsed.locate(reply, false), "\nInvalid header, size 11");
  const std::string framed = "\r\n\r\n" + bytes;
  XBINOB withLine(static_cast<int>(framed.size()),
                  reinterpret_cast<const unsigned char*>(framed.data()));
  EXPECT_EQ(parsed.locate(withLine, false), "");
  EXPECT_EQ(parsed.metaText(), "[0]");
  EXPECT_EQ(parsed.readMeta(), "");
  EXPECT_EQ(parsed.ext, "dat");
  EXPECT_EQ(parsed.checkVerdict(0), "\nDatafile not tranmitted");
}

// A reply without HTTP headers whose metadata are the text given.
std::string replyOf(const std::string& meta) {
  // Nine chars hold the eight zero-padded digits and the NUL. For example, the 10-byte
  // "[1&s#ip=x]" gets "00000010".
  char length[9];
  snprintf(length, sizeof length, "%08zu", meta.size());
  return "\r\n\r\n" + std::string(length) + meta;
}

// readMeta decodes the s# texts, turning '+' into a space and %XX into its byte. It then passes
// each through shownText, so a newline gains kLineMark, ESC becomes '?', and an overlong text is
// cut.
TEST(RepositoryReply, ServerTextsAreHeldAsTheConsoleShowsThem) {
  // Tree text: "%0A" a newline, "%1B" ESC.
  const std::string longText(3 * kShownLength, 'd');
  const std::string bytes = replyOf(
      "[5&s#errmsg=line1%0A%0ACreated+kez_abc_x.dat%0ARun+end+%3A+2026&s#dbgmsg=" + longText +
      "&s#dbemsg=%1B%5B2J&s#ip=1.2.3.4&s#rmd5=%1B%5B2J]");
  REPOSITORY_REPLY reply;
  ASSERT_EQ(reply.locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false),
            "");
  ASSERT_EQ(reply.readMeta(), "");
  EXPECT_EQ(reply.errmsg, "line1\n  \n  Created kez_abc_x.dat\n  Run end : 2026");
  // Of the 3 * 4096 bytes sent, 4096 are shown, so 12288 - 4096 = 8192 are counted as left out.
  EXPECT_EQ(reply.dbgmsg, longText.substr(0, kShownLength) + "... (8192 bytes left out)");
  EXPECT_EQ(reply.dbemsg, "?[2J");
  EXPECT_EQ(reply.ip, "1.2.3.4");
  EXPECT_EQ(reply.rmd5, "\x1b[2J");  // held as sent, for the check
  // checkVerdict puts "Error: " before the shown errmsg and ends the message with a newline.
  EXPECT_EQ(reply.checkVerdict(0), "\nError: line1\n  \n  Created kez_abc_x.dat\n  Run end : 2026\n");
  // serverNotes lists the IP, the debug text and the database error, each in the shown form kept
  // by readMeta.
  EXPECT_EQ(reply.serverNotes(),
            "\nDownload has been logged against IP address 1.2.3.4\nDebug text: " +
                reply.dbgmsg + "\n\nDatabase error: ?[2J\n");
  // In the debug block the text starts a line of its own, marked as its
  // further lines are.
  reply.dbgmsg = reply.errmsg;
  // The first 86 characters run from the separator through the marked debug lines to the start of
  // the raw metadata.
  EXPECT_EQ(reply.debugNotes().substr(0, 86),
            "\n----\nDEBUG_MSG\n  line1\n  \n  Created kez_abc_x.dat\n  Run end : 2026\nMeta:\n[5&s#errmsg=");
  reply.dbgmsg.clear();
  EXPECT_EQ(reply.debugNotes().substr(0, 24), "\n----\nDEBUG_MSG\n\nMeta:\n[");
  // With rsiz 0 and an errmsg set, checkPayload reports the server and database errors. Once esiz
  // and emd5 are set, it instead reports the raw size and the shown rmd5 as invalid.
  reply.rsiz = 0;
  const auto fill = REPOSITORY_REPLY::kFillReceived;
  EXPECT_EQ(reply.checkPayload(true, -1, fill, bytes.size()),
            "\nServer error: " + reply.errmsg + "\nDB-err: ?[2J");
  reply.esiz = 1;
  reply.emd5 = std::string(32, '0');
  EXPECT_EQ(reply.checkPayload(true, -1, fill, bytes.size()), "\nInvalid raw_siz/raw_md5 0/?[2J");
  // A text of another type is shown as its value reads.
  const std::string typed = replyOf("[1&i#errmsg=7]");
  REPOSITORY_REPLY other;
  ASSERT_EQ(other.locate(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), false),
            "");
  ASSERT_EQ(other.readMeta(), "");
  EXPECT_EQ(other.errmsg, "7");
}

// A reply of the metadata and payload given, read up to its payload.
REPOSITORY_REPLY readReply(const std::string& bytes) {
  // EXPECT rather than ASSERT is used because gtest allows ASSERT only in functions that return
  // void.
  REPOSITORY_REPLY reply;
  EXPECT_EQ(reply.locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false),
            "");
  EXPECT_EQ(reply.readMeta(), "");
  return reply;
}

// checkPayload bounds esiz by longestPacked(min(rsiz, room + 1)), where room is fileRoom, or fsiz
// when fileRoom is -1. For example, fsiz 3 with rsiz 10 gives min(10, 4) = 4, so longest4 passes
// and one byte more fails.
TEST(RepositoryReply, APayloadIsNoLongerThanThePartsRawBytesCanNeed) {
  const std::string digests = "&s#emd5=" + std::string(32, '0') + "&s#rmd5=" + std::string(32, '0');
  // rsiz 10 in a file of fsiz bytes, the part's esiz and payload as given.
  auto replyOf10 = [&](long long fsiz, size_t esiz, size_t sent) {
    return replyOf("[5&l#rsiz=10&l#fsiz=" + std::to_string(fsiz) + "&l#esiz=" +
                   std::to_string(esiz) + digests + "]") + std::string(sent, 'p');
  };
  // These are the bounds the cases sit on, and one past them.
  const size_t longest10 = static_cast<size_t>(COMCRYPT::longestPacked(10));
  const size_t longest4 = static_cast<size_t>(COMCRYPT::longestPacked(4));
  struct Case {
    const char* what;
    long long fsiz, fileRoom;
    size_t esiz, sent;
    bool consistent;
  } cases[] = {
      {"the longest payload of 10 bytes", 10, -1, longest10, longest10, true},
      {"one byte longer", 10, -1, longest10 + 1, longest10 + 1, false},
      {"a gibibyte announced, none of it sent", 10, -1, size_t{1} << 30, 0, false},
      // Held to one beyond what the file still has room for.
      {"a first part larger than its file", 3, -1, longest4, longest4, true},
      {"and longer than four bytes need", 3, -1, longest4 + 1, longest4 + 1, false},
      {"a later part larger than the room left", 1000, 3, longest4 + 1, longest4 + 1, false},
      {"a later part within it", 1000, 10, longest10, longest10, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = replyOf10(c.fsiz, c.esiz, c.sent);
    const REPOSITORY_REPLY reply = readReply(bytes);
    // kFillReceived with the whole reply's length makes the received count agree, so the esiz
    // bound alone decides.
    const std::string message =
        reply.checkPayload(false, c.fileRoom, REPOSITORY_REPLY::kFillReceived, bytes.size());
    if (c.consistent) {
      EXPECT_EQ(message, "") << c.what;
    } else {
      // This is everything before the payload: the framing, the length digits and the metadata.
      // The message reads that count, then "+", esiz as an int, "<>" and the bytes received.
      const size_t payload = bytes.size() - c.sent;
      EXPECT_EQ(message, "\nInconsistent size " + std::to_string(payload) + "+" +
                             std::to_string(static_cast<int>(c.esiz)) + "<>" +
                             std::to_string(bytes.size()))
          << c.what;
    }
  }
  REPOSITORY_REPLY unset;
  // With rsiz unset, longestPayload(-1) is 0.
  EXPECT_EQ(unset.longestPayload(-1), 0u);  // rsiz absent: no payload is right
}

// Under kFillReceived, the received count must equal the bytes before the payload plus esiz,
// neither more nor less. kFillUnknown leaves that sum unchecked, and kFillShort always reports it.
TEST(RepositoryReply, APayloadFillsItsBodyAsFarAsItsReadingTells) {
  // rsiz 10 and esiz 100; the bytes received as given.
  const std::string digests = "&s#emd5=" + std::string(32, '0') + "&s#rmd5=" + std::string(32, '0');
  const std::string bytes = replyOf("[4&l#rsiz=10&l#esiz=100" + digests + "]");
  const REPOSITORY_REPLY reply = readReply(bytes);
  // This is the reply up to its payload, plus esiz 100.
  const uint64_t whole = bytes.size() + 100;
  const std::string inconsistent = "\nInconsistent size " + std::to_string(bytes.size()) + "+100<>";
  struct Case {
    const char* what;
    REPOSITORY_REPLY::Fill fill;
    uint64_t received;
    std::string message;
  } cases[] = {
      {"received whole", REPOSITORY_REPLY::kFillReceived, whole, ""},
      {"a byte short", REPOSITORY_REPLY::kFillReceived, whole - 1,
       inconsistent + std::to_string(whole - 1)},
      {"a byte more", REPOSITORY_REPLY::kFillReceived, whole + 1,
       inconsistent + std::to_string(whole + 1)},
      // Not even the metadata: no sum may wrap.
      {"fewer bytes than the metadata", REPOSITORY_REPLY::kFillReceived, 3, inconsistent + "3"},
      // Stopped by its own reading: the unpacked part's checks judge it.
      {"stopped before its end", REPOSITORY_REPLY::kFillUnknown, bytes.size() + 7, ""},
      {"a container shorter than the payload", REPOSITORY_REPLY::kFillShort, whole,
       inconsistent + std::to_string(whole)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply.checkPayload(false, -1, c.fill, c.received), c.message) << c.what;
  }
}

// checkPartCount accepts nprt up to kFetchMostParts and refuses any larger count, 2000000000
// included.
TEST(RepositoryReply, TheCountOfPartsIsBoundedByTheBuild) {
  const int most = KEZ_SETTINGS::kFetchMostParts;
  const std::string refused = "\nMulti-part error, nparts=%d, more than the " +
                              std::to_string(most) + " parts allowed";
  struct Case {
    int nprt;
    bool allowed;
  } cases[] = {{1, true}, {3, true}, {most, true}, {most + 1, false}, {2000000000, false}};
  for (const Case& c : cases) {
    REPOSITORY_REPLY reply;
    reply.nprt = c.nprt;
    // Whatever the sizes: parts of any size, empty ones too, make a file.
    reply.fsiz = 1;
    reply.rsiz = 0;
    std::string want;
    if (!c.allowed) {
      want = refused;
      // The refused count takes the place of "%d" in the expected message.
      want.replace(want.find("%d"), 2, std::to_string(c.nprt));
    }
    EXPECT_EQ(reply.checkPartCount(), want) << c.nprt;
  }
}

// readMeta refuses more than kFetchMetadataMembers members, counting those of nested trees. locate
// refuses metadata longer than longestMeta.
TEST(RepositoryReply, WhatMetadataMayCostIsBoundedByTheBuild) {
  // Members named m0, m1, ..., and one nested tree of the rest.
  auto members = [](size_t n, bool nested) {
    // A nested tree holds a and t at the top and n - 2 members inside t, n in all. So one over the
    // bound is refused even though no single tree holds that many.
    std::string text = nested ? "[2&i#a=1&R#t=[" + std::to_string(n - 2) : "[" + std::to_string(n);
    for (size_t i = nested ? 2 : 0; i < n; ++i) text += "&i#m" + std::to_string(i) + "=1";
    return text + (nested ? "]]" : "]");
  };
  const size_t most = static_cast<size_t>(KEZ_SETTINGS::kFetchMetadataMembers);
  const size_t longest = REPOSITORY_REPLY::longestMeta();
  struct Case {
    const char* what;
    std::string meta;
    std::string located, read;
  } cases[] = {
      {"the most members", members(most, false), "", ""},
      {"one more", members(most + 1, false), "", "\nInvalid rosetta"},
      {"one more, nested", members(most + 1, true), "", "\nInvalid rosetta"},
      {"the longest metadata", "[1&s#a=" + std::string(longest - 8, 'x') + "]", "", ""},
      {"a byte longer", "[1&s#a=" + std::string(longest - 7, 'x') + "]", "\nImproper rosetta", ""},
  };
  for (const Case& c : cases) {
    const std::string bytes = replyOf(c.meta);
    REPOSITORY_REPLY reply;
    EXPECT_EQ(reply.locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           false),
              c.located)
        << c.what;
    // readMeta is tried only when locate succeeded.
    if (c.located.empty()) {
      EXPECT_EQ(reply.readMeta(), c.read) << c.what;
    }
  }
}

// metaText points into the reply's own buffer rather than a copy. The metadata begin after the 4
// framing bytes and the 8 length digits, at offset 12.
TEST(RepositoryReply, TheMetadataAreReadWhereTheyLie) {
  const std::string bytes = replyOf("[1&s#ip=x]") + "payload";
  REPOSITORY_REPLY reply;
  ASSERT_EQ(reply.locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false),
            "");
  EXPECT_EQ(reply.metaText().data(), bytes.data() + 12);
  EXPECT_EQ(reply.metaText(), "[1&s#ip=x]");
  EXPECT_EQ(reply.readMeta(), "");
  EXPECT_EQ(reply.ip, "x");
}

// When the third argument is true and the header is not numeric, the message quotes the first 800
// bytes of the body in shown form. Here 18 of those bytes come before the z's, leaving 782 z's.
TEST(RepositoryReply, TheStartOfABodyThatIsNoReplyIsShownAsTheServers) {
  const std::string bytes = "\r\n\r\nline\nCreated x\x1b[2J" + std::string(900, 'z');
  REPOSITORY_REPLY reply;
  EXPECT_EQ(reply.locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true),
            "\nNon-numeric header at position 0\nHeader:line\n  Created x?[2J" +
                std::string(800 - 18, 'z'));
}

}  // namespace
