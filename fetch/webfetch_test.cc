// The client's receive loop and reply scan, over a socket pair. Requests on
// the wire and whole exchanges are checked against the test repository by
// tests/test_fetch_http.py.
#include "webfetch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "comcrypt_buffer.h"
#include "xbinob.h"

namespace {

// Receives on one end of a socket pair while a thread writes the bytes to
// the other end and then closes it (or keeps it open for `hold` seconds).
template <typename Reply>
bool receiveFrom(WEB_FETCH* client, const std::string& bytes, Reply* reply, std::string* error,
                 int hold = 0) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = write(ends[1], bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (hold > 0) sleep(static_cast<unsigned>(hold));
    close(ends[1]);
  });
  const bool ok = client->receive(ends[0], reply, error);
  close(ends[0]);
  writer.join();
  return ok;
}

TEST(WebFetch, ReceivesEverythingUntilThePeerCloses) {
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

TEST(WebFetch, ReplyBeyondTheLimitFails) {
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

TEST(WebFetch, OneLentBufferHoldsEachReplyAlone) {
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
  ComcryptBuffer lent;
  for (const auto& r : replies) {
    std::string error;
    EXPECT_EQ(receiveFrom(&client, r.sent, &lent, &error), r.ok) << r.sent.size();
    EXPECT_EQ(error, r.ok ? "" : "reply too large");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent.data()), lent.used()),
              r.ok ? r.sent : "")
        << r.sent.size();
  }
}

TEST(WebFetch, SilentPeerTimesOut) {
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

}  // namespace
