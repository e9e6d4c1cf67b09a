// The client's receive loop and reply scan, over a socket pair. Requests on
// the wire and whole exchanges are checked against the test repository by
// tests/test_fetch_http.py.
#include "webfetch.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "growing_block.h"
#include "xbinob.h"

namespace {

bool receiveWith(WEB_FETCH* client, int socket, XBINOB* reply, std::string* error, REPLY_BOUND*) {
  return client->receive(socket, reply, error);
}
bool receiveWith(WEB_FETCH* client, int socket, GrowingBlock* reply, std::string* error,
                 REPLY_BOUND* bound) {
  return client->receive(socket, reply, error, bound);
}

// Receives on one end of a socket pair while a thread writes the bytes to
// the other end and then closes it (or keeps it open for `hold` seconds,
// or until the receiving end has closed).
template <typename Reply>
bool receiveFrom(WEB_FETCH* client, const std::string& bytes, Reply* reply, std::string* error,
                 int hold = 0, REPLY_BOUND* bound = nullptr) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // A receive may end before every byte is sent: no signal then.
      const ssize_t n = send(ends[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    pollfd closed{ends[1], POLLIN, 0};
    if (hold > 0) poll(&closed, 1, hold * 1000);
    close(ends[1]);
  });
  const bool ok = receiveWith(client, ends[0], reply, error, bound);
  close(ends[0]);
  writer.join();
  return ok;
}

TEST(WebFetchThreaded, ReceivesEverythingUntilThePeerCloses) {
  WEB_FETCH client(WEB_FETCH::kPost);
  std::string big(1234567, 'x');  // several receives and two enlargements
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i);
  for (const std::string& sent : {big, std::string("a"), std::string()}) {
    XBINOB reply;
    std::string error;
    EXPECT_TRUE(receiveFrom(&client, sent, &reply, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()),
                          static_cast<size_t>(reply.size())),
              sent);
  }
}

TEST(WebFetchThreaded, ReplyBeyondTheLimitFails) {
  WEB_FETCH client(WEB_FETCH::kPost);
  client.setLargestReply(1000);
  XBINOB reply;
  std::string error;
  EXPECT_TRUE(receiveFrom(&client, std::string(1000, 'a'), &reply, &error));
  EXPECT_EQ(reply.size(), 1000);
  XBINOB refused;
  EXPECT_FALSE(receiveFrom(&client, std::string(1001, 'a'), &refused, &error));
  EXPECT_EQ(error, "reply too large");
  EXPECT_EQ(refused.size(), 0);
}

TEST(WebFetchThreaded, OneLentBufferHoldsEachReplyAlone) {
  // Larger and smaller replies and a refused one, one after the other into
  // the same buffer: each holds its own bytes only.
  WEB_FETCH client(WEB_FETCH::kPost);
  client.setLargestReply(1500000);
  std::string big(1234567, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i);
  const struct {
    std::string sent;
    bool ok;
  } replies[] = {{big, true}, {"a", true}, {std::string(1500001, 'r'), false},
                 {big.substr(1000), true}, {"", true}, {big, true}};
  GrowingBlock lent;
  for (const auto& r : replies) {
    std::string error;
    EXPECT_EQ(receiveFrom(&client, r.sent, &lent, &error), r.ok) << r.sent.size();
    EXPECT_EQ(error, r.ok ? "" : "reply too large");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent.data()), lent.used()),
              r.ok ? r.sent : "")
        << r.sent.size();
  }
}

TEST(WebFetchThreaded, SilentPeerTimesOut) {
  WEB_FETCH client(WEB_FETCH::kGet);
  client.setTimeout(1);
  XBINOB reply;
  std::string error;
  EXPECT_FALSE(receiveFrom(&client, "partial", &reply, &error, 2));
  EXPECT_EQ(error, "Failed to receive the reply\nReason: timed out after 1 seconds");
  EXPECT_EQ(reply.size(), 0);
}

TEST(WebFetch, TimeOutSetting) {
  WEB_FETCH client(WEB_FETCH::kGet);
  EXPECT_EQ(client.getTimeout(), 120);
  client.setTimeout(0);
  EXPECT_EQ(client.getTimeout(), 120);
  client.setTimeout(5);
  EXPECT_EQ(client.getTimeout(), 5);
  EXPECT_EQ(client.getLeastBytes(), 1000);
  client.setLeastBytes(0);
  EXPECT_EQ(client.getLeastBytes(), 1000);
  client.setLeastBytes(1);
  EXPECT_EQ(client.getLeastBytes(), 1);
}

// Receives on one end of a socket pair while a thread sends bursts of
// `burst` bytes to the other, `pause` seconds apart, until `total` bytes
// are sent or the receiving end has closed.
bool receivePaced(WEB_FETCH* client, size_t burst, double pause, size_t total,
                  GrowingBlock* reply, std::string* error, REPLY_BOUND* bound = nullptr) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([&] {
    const std::string bytes(burst, 'b');
    for (size_t sent = 0; sent < total; sent += burst) {
      if (send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) break;
      if (pause > 0) usleep(static_cast<useconds_t>(pause * 1e6));
    }
    close(ends[1]);
  });
  const bool ok = client->receive(ends[0], reply, error, bound);
  close(ends[0]);
  writer.join();
  return ok;
}

TEST(WebFetchThreaded, ATricklingPeerFailsOnceAWindowBringsTooFewBytes) {
  // A byte every 50 ms, each well within the time-out: the window that
  // opened with the first ends with some 20 bytes.
  WEB_FETCH client(WEB_FETCH::kGet);
  client.setTimeout(1);
  GrowingBlock reply;
  std::string error;
  EXPECT_FALSE(receivePaced(&client, 1, 0.05, 200, &reply, &error));
  EXPECT_EQ(error, "Failed to receive the reply\nReason: fewer than 1000 bytes in 1 seconds");
  EXPECT_EQ(reply.used(), 0u);
}

TEST(WebFetchThreaded, APeerThatBringsTheLeastBytesInEveryWindowGoesOn) {
  // Windows of 1,500 bytes are filled by two bursts of 1,000, 0.2 s apart.
  WEB_FETCH client(WEB_FETCH::kGet);
  client.setTimeout(1);
  client.setLeastBytes(1500);
  GrowingBlock reply;
  std::string error;
  EXPECT_TRUE(receivePaced(&client, 1000, 0.2, 10000, &reply, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(reply.used(), 10000u);
}

// A bound that allows replies of a fixed length, and may know them whole at
// another.
struct FixedBound : REPLY_BOUND {
  explicit FixedBound(size_t bytes, size_t whole = 0) : bytes_(bytes), whole_(whole) {}
  size_t longest(const unsigned char*, size_t) override { return bytes_; }
  size_t whole(const unsigned char*, size_t) override { return whole_; }
  size_t bytes_;
  size_t whole_;
};

TEST(WebFetchThreaded, AReplyLongerThanItsBoundStopsBeingReceived) {
  // A peer that would send 256 MB: the receive ends with the first bytes
  // past the bound, handing them to the caller to refuse.
  WEB_FETCH client(WEB_FETCH::kGet);
  FixedBound bound(10000);
  GrowingBlock reply;
  std::string error;
  EXPECT_TRUE(receivePaced(&client, 65536, 0, size_t{256} << 20, &reply, &error, &bound));
  EXPECT_EQ(error, "");
  EXPECT_GT(reply.used(), 10000u);
  EXPECT_LE(reply.used(), 10000u + 500000u);
  // A reply within its bound is received whole.
  FixedBound roomy(100000);
  EXPECT_TRUE(receivePaced(&client, 1000, 0, 100000, &reply, &error, &roomy));
  EXPECT_EQ(reply.used(), 100000u);
}

TEST(WebFetchThreaded, AReplyWholeByItsFramingEndsTheReceive) {
  // Bytes beyond a whole reply, however many, are not the reply's; and a
  // peer that keeps the connection open after it does not hold the receive
  // (the time-out is 1 s; the peer would hold it for 60).
  WEB_FETCH client(WEB_FETCH::kGet);
  client.setTimeout(1);
  GrowingBlock reply;
  std::string error;
  FixedBound beyond(20000, 10000);
  EXPECT_TRUE(receivePaced(&client, 65536, 0, size_t{256} << 20, &reply, &error, &beyond));
  EXPECT_EQ(error, "");
  EXPECT_EQ(reply.used(), 10000u);
  const std::string sent(10000, 'w');
  FixedBound held(20000, 10000);
  EXPECT_TRUE(receiveFrom(&client, sent, &reply, &error, 60, &held));
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), reply.used()), sent);
}

// A bound that takes the reply's bytes from a fixed offset on, and wants
// no more once it has a given number of them; the reply may be whole by
// its framing at another length.
struct TakingBound : FixedBound {
  TakingBound(size_t from, size_t enough, size_t whole = 0)
      : FixedBound(SIZE_MAX, whole), from_(from), enough_(enough) {}
  size_t takesFrom() override { return from_; }
  bool take(const unsigned char* bytes, size_t n) override {
    taken.append(reinterpret_cast<const char*>(bytes), n);
    return taken.size() < enough_;
  }
  size_t from_;
  size_t enough_;
  std::string taken;
};

TEST(WebFetchThreaded, ABoundTakesTheBytesFromItsOffsetAsTheyCome) {
  // 3 MB, several receives; the reply keeps the bytes before the offset
  // only, and the bound has every byte after it, in order, once.
  WEB_FETCH client(WEB_FETCH::kGet);
  std::string sent(3000000, 'x');
  for (size_t i = 0; i < sent.size(); i += 7) sent[i] = static_cast<char>(i / 7);
  struct Case {
    const char* what;
    size_t from, enough, whole;
    size_t held, taken;
  } cases[] = {
      {"from the start", 0, SIZE_MAX, 0, 0, sent.size()},
      {"from inside the first receive", 1000, SIZE_MAX, 0, 1000, sent.size() - 1000},
      {"from beyond the first receive", 1200000, SIZE_MAX, 0, 1200000, sent.size() - 1200000},
      // Bytes past the whole reply belong to no reply.
      {"up to the whole reply", 1000, SIZE_MAX, 2000000, 1000, 2000000 - 1000},
      // Receiving ends once the bound wants no more: with the receive that
      // brought its last byte.
      {"until it has enough", 1000, 10, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    TakingBound bound(c.from, c.enough, c.whole);
    GrowingBlock reply;
    std::string error;
    // A peer that would keep the connection open does not hold a receive
    // that has what it wants.
    const int hold = c.whole != 0 || c.enough != SIZE_MAX ? 60 : 0;
    EXPECT_TRUE(receiveFrom(&client, sent, &reply, &error, hold, &bound)) << c.what;
    EXPECT_EQ(error, "") << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), reply.used()),
              sent.substr(0, c.held))
        << c.what;
    if (c.enough == SIZE_MAX) {
      EXPECT_EQ(bound.taken, sent.substr(c.from, c.taken)) << c.what;
    } else {
      EXPECT_GE(bound.taken.size(), c.enough) << c.what;
      EXPECT_LE(bound.taken.size(), 500000u) << c.what;
      EXPECT_EQ(bound.taken, sent.substr(c.from, bound.taken.size())) << c.what;
    }
  }
}

TEST(WebFetch, InvalidMethodBuildsNoRequest) {
  WEB_FETCH client(3);
  EXPECT_FALSE(client.isValid());
  EXPECT_EQ(client.getLastError(), "Invalid method");
  std::string request = "x", error;
  EXPECT_TRUE(client.buildRequest("h", "/c", nullptr, &request, &error));
  EXPECT_EQ(request, "");
}

TEST(WebFetch, HeadersSizeStaysInsideTheReply) {
  struct Case {
    std::string reply;
    int length;
    int want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nbody", -1, 19},
      {"a\r\n\r\n", -1, 5},
      {"\r\n\r\n\r\n\r\n", -1, 4},
      {"no empty line\r\n", -1, 15},
      {"a\r\n\r\n", 4, 4},  // the empty line lies past the given length
      {"", -1, 0},
      {"abc", -5, 0},
  };
  for (const Case& c : cases) {
    const int length = c.length == -1 ? static_cast<int>(c.reply.size()) : c.length;
    EXPECT_EQ(WEB_FETCH::headersSize(reinterpret_cast<const unsigned char*>(c.reply.data()), length),
              c.want)
        << c.reply;
  }
}

TEST(WebFetch, ContentLengthIsTakenWhereItIsPlain) {
  const size_t kUnset = 12345;
  struct Case {
    std::string head;
    size_t want;  // kUnset: none to go by
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", 42},
      {"HTTP/1.1 200 OK\r\ncontent-LENGTH:\t 0 \r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", 7},
      {"HTTP/1.1 200 OK\nContent-Length: 9\n\n", 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", SIZE_MAX},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nContent-Length: +7\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7 8\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nContent-Length : 7\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n", kUnset},
      {"HTTP/1.1 200 OK\r\n\r\n", kUnset},
      // The status line is no header.
      {"Content-Length: 5\r\n\r\n", kUnset},
      {"", kUnset},
  };
  for (const Case& c : cases) {
    size_t length = kUnset;
    const bool found = WEB_FETCH::contentLength(
        reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(), &length);
    EXPECT_EQ(found, c.want != kUnset) << c.head;
    EXPECT_EQ(length, c.want) << c.head;
  }
}

}  // namespace
