// How long a reply may be, from its first bytes. Whole replies that go on
// are met against the test repository by tests/test_kezgene_hostile.py.
#include "reposit_bound.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "growing_block.h"
#include "reposit_payload.h"
#include "reposit_reply.h"
#include "secret_text.h"

namespace {

// The bound expected whenever the bytes so far do not yet settle a length: the client's largest
// reply.
const size_t kUnknown = WEB_FETCH::kLargestReply;
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n\r\n";

// Gives a bare 8-digit prefix with nothing after it, so a case can state a length whose metadata
// never arrive.
std::string lengthOf(size_t length) {
  char digits[16];
  snprintf(digits, sizeof digits, "%08zu", length);
  return digits;
}

// Builds a reply up to its payload: headers, the metadata's length as 8 zero-padded digits (9
// bytes with the NUL), then the metadata.
std::string body(const std::string& meta) {
  char length[9];
  snprintf(length, sizeof length, "%08zu", meta.size());
  return kHead + length + meta;
}

// A fresh bound for each call, so no case inherits what an earlier one learned.
size_t longestOf(const std::string& reply) {
  REPOSITORY_REPLY_BOUND bound;
  return bound.longest(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
}

TEST(RepositoryReplyBound, TheFirstBytesSayHowLongTheReplyMayBe) {
  const std::string meta = "[4&l#rsiz=2000&l#fsiz=2000&l#esiz=1234&s#ip=x]";
  // The offset just past the metadata; with esiz=1234 the reply may run to metaEnd + 1234, and
  // bytes after that ("and more") do not raise the bound.
  const size_t metaEnd = kHead.size() + 8 + meta.size();
  // A prefix the frame refuses ends the reply at kHead + 8, or at kShownHeader bytes of body when
  // its digits are wrong. Metadata giving no usable payload end it where the metadata end, e.g.
  // "[1&s#ip=x]" at kHead + 8 + 10. An esiz too long for any reply leaves it unknown.
  struct Case {
    const char* what;
    std::string reply;
    size_t longest;
  } cases[] = {
      {"headers without their end", "HTTP/1.1 200 OK\r\nA: b\r\n", kUnknown},
      {"headers past the longest", "HTTP/1.1 200 OK\r\n" + std::string(1 << 20, 'h'),
       REPOSITORY_REPLY_BOUND::kLongestHeaders},
      {"a body under its digits", kHead + "0000", kUnknown},
      {"digits that are not", kHead + "0000x000", kHead.size() + REPOSITORY_REPLY::kShownHeader},
      {"a length under 3", kHead + "00000002[]", kHead.size() + 8},
      // Metadata longer than the longest taken are not received.
      {"a length beyond the longest metadata", kHead + lengthOf(REPOSITORY_REPLY::longestMeta() + 1),
       kHead.size() + 8},
      {"the longest metadata, not in yet", kHead + lengthOf(REPOSITORY_REPLY::longestMeta()),
       kUnknown},
      {"metadata not in yet", body(meta).substr(0, metaEnd - 1), kUnknown},
      {"the metadata in", body(meta), metaEnd + 1234},
      {"and more", body(meta) + "payload", metaEnd + 1234},
      {"no esiz", body("[1&s#ip=x]"), kHead.size() + 8 + 10},
      {"esiz 0", body("[1&l#esiz=0]"), kHead.size() + 8 + 12},
      {"metadata the tree rejects", body("[1&i#a=x]"), kHead.size() + 8 + 9},
      {"metadata without brackets", body("abc"), kHead.size() + 8 + 3},
      {"an esiz past any reply",
       body("[3&l#esiz=9000000000000000000&l#rsiz=9100000000000000000"
            "&l#fsiz=9100000000000000000]"),
       kUnknown},
      // A payload longer than the part's raw bytes can need: none of it.
      {"an esiz past what rsiz needs", body("[2&l#rsiz=10&l#esiz=1073741824]"),
       kHead.size() + 8 + 31},
      {"an esiz past what the file has room for", body("[3&l#rsiz=2000&l#fsiz=10&l#esiz=3000]"),
       kHead.size() + 8 + 37},
      {"no rsiz", body("[1&l#esiz=1234]"), kHead.size() + 8 + 15},
  };
  // The case's name is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(longestOf(c.reply), c.longest) << c.what;
}

TEST(RepositoryReplyBound, APayloadIsTakenAsItComesAndNotHeld) {
  // A part of a terabyte: its payload may be longer than any reply held.
  const std::string meta = "[3&l#rsiz=1000000000000&l#fsiz=1000000000000&l#esiz=3000000000]";
  // The announced esiz of 3000000000 bytes is more than the bound will hold as one reply.
  const std::string reply = body(meta);
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data());
  REPOSITORY_REPLY_BOUND held;
  // Without a payload to hand bytes to, the bound cannot take this reply, and it reports no point
  // from which it would take them.
  EXPECT_EQ(held.longest(bytes, reply.size()), kUnknown);
  EXPECT_EQ(held.takesFrom(), SIZE_MAX);

  GrowingBlock raw;
  // Part index 0, a negative fileRoom so the part's own fsiz counts, and a download key that
  // yields empty text.
  REPOSITORY_PAYLOAD payload(0, -1, [](const std::string&) { return SECRET_TEXT(""); }, &raw);
  REPOSITORY_REPLY_BOUND taking(-1, &payload);
  // With a payload to hand them to, the payload bytes need not be held, so the bound is the reply
  // so far plus the whole esiz.
  EXPECT_EQ(taking.longest(bytes, reply.size()), reply.size() + 3000000000u);
  // The metadata end exactly where the reply ends, so the payload starts there.
  EXPECT_EQ(taking.takesFrom(), reply.size());
  // No payload bytes have been taken yet, so the count is just the reply's own size.
  EXPECT_EQ(taking.received(reply.size()), reply.size());
  // Metadata that condemn the reply (nothing is attached): its payload is
  // counted only.
  const std::string piece(1000, 'p');
  // The metadata carry no att, so begin makes no reader; take then accepts each piece and only
  // counts it.
  EXPECT_TRUE(taking.take(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
  EXPECT_TRUE(taking.take(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
  // The two 1000-byte pieces are added to the count.
  EXPECT_EQ(taking.received(reply.size()), reply.size() + 2000);
  // Nothing was unpacked, so the raw buffer stays empty.
  EXPECT_EQ(raw.used(), 0u);
}

TEST(RepositoryReplyBound, LearnsAsTheBytesCome) {
  // Told the reply piece by piece, the empty line split between two
  // pieces; once known, the bound stays.
  const std::string reply = body("[2&l#esiz=50&l#rsiz=50]") + std::string(60, 'p');
  // The metadata "[2&l#esiz=50&l#rsiz=50]" are 23 bytes; the 10 payload bytes beyond esiz do not
  // move the bound.
  const size_t known = kHead.size() + 8 + 23 + 50;
  REPOSITORY_REPLY_BOUND bound;
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data());
  // Every prefix length is tried, so the CR LF CR LF is cut at each of its positions.
  for (size_t size = 1; size <= reply.size(); ++size) {
    const size_t longest = bound.longest(bytes, size);
    // Until the whole metadata are in, the bound is unknown; from then on it is fixed.
    EXPECT_EQ(longest, size < kHead.size() + 8 + 23 ? kUnknown : known) << size;
  }
}

TEST(RepositoryReplyBound, AReplyIsWholeByItsContentLengthOrItsOwnLengths) {
  const std::string meta = "[2&l#esiz=20&l#rsiz=20]";
  const std::string payload(20, 'p');
  const std::string framed = "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n";
  auto withLength = [&](size_t length, const std::string& rest) {
    char head[80];
    snprintf(head, sizeof head, framed.c_str(), length);
    return std::string(head) + rest;
  };
  auto bodyOf = [](const std::string& text) {
    char length[9];
    snprintf(length, sizeof length, "%08zu", text.size());
    return length + text;
  };
  const std::string reply = bodyOf(meta) + payload;
  const std::string page = "<html>gone</html>";
  // The length of the headers for a reply that states its own exact size.
  const size_t head = withLength(reply.size(), "").size();
  // Its Content-Length of 3 is not what decides: the reply is whole by the lengths in its own
  // body.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    // 0 means the reply is not yet whole, or that it is refused.
    size_t whole;
  } cases[] = {
      {"by its Content-Length", withLength(reply.size(), reply), head + reply.size()},
      {"and more after it", withLength(reply.size(), reply + "more"), head + reply.size()},
      {"a Content-Length short of the payload", withLength(reply.size() - 1, reply),
       head + reply.size() - 1},
      // Before its end the reply is longer than it may be: it is refused.
      {"a Content-Length past the payload", withLength(reply.size() + 1, reply), 0},
      {"a body that is no reply", withLength(page.size(), page), head + page.size()},
      {"by its own lengths", kHead + reply, kHead.size() + reply.size()},
      {"a refusal without a payload", kHead + bodyOf("[1&s#errmsg=no]"),
       kHead.size() + 8 + 15},
      {"its metadata not in yet", kHead + reply.substr(0, 12), 0},
      {"a chunked message, by its own lengths", chunked + reply, chunked.size() + reply.size()},
      {"headers without their end", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 0},
      // A payload the part cannot need is not waited for, whatever the
      // framing promises.
      {"a payload longer than the part can need",
       withLength(1 << 30, bodyOf("[2&l#esiz=1073741824&l#rsiz=10]")),
       withLength(1 << 30, "").size() + 8 + 31},
  };
  for (const Case& c : cases) {
    REPOSITORY_REPLY_BOUND bound;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // longest sees the same bytes first, as during a receive, before whole is asked.
    bound.longest(bytes, c.bytes.size());
    EXPECT_EQ(bound.whole(bytes, c.bytes.size()), c.whole) << c.what;
  }
}

}  // namespace
