// WEB_FETCH: name resolution, the connection, sending and receiving, each
// wait bounded by the client's time-out, and the receive by the least bytes
// each window of it must bring.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "growing_block.h"
#include "webfetch.h"
#include "xbinob.h"

namespace {

std::string timedOut(int seconds) { return "timed out after " + std::to_string(seconds) + " seconds"; }

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Waits until the socket is ready for events or the deadline (monotonic
// seconds) passes. 1 ready, 0 deadline passed, -1 failed (cause given).
int waitUntil(int socket, short events, double deadline, std::string* cause) {
  for (;;) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) return 0;
    pollfd watched{socket, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left * 1000) + 1);
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) {
      *cause = strerror(errno);
      return -1;
    }
  }
}

// Waits until the socket is ready for events or the time-out passes.
// 1 ready, 0 timed out (cause given), -1 failed (cause given).
int waitFor(int socket, short events, int seconds, std::string* cause) {
  const int ready = waitUntil(socket, events, monotonicSeconds() + seconds, cause);
  if (ready == 0) *cause = timedOut(seconds);
  return ready;
}

// The pace of a reply. A server that sends nothing for the time-out has
// stalled; one that keeps sending, but fewer than the least bytes in a
// window of the time-out, is trickling, and would hold the attempt for as
// long as it liked if each byte started the time-out afresh. The windows
// follow one another without a gap from the reply's first byte on, and each
// must have brought the least bytes when it closes, however they fall in
// it: a reply slower than that fails within two windows of its first byte,
// one that keeps the pace goes on for as long as it needs, and one that
// stops after a burst is told as the stall it is.
class ReplyPace {
 public:
  ReplyPace(int seconds, int leastBytes)
      : seconds_(seconds), least_(static_cast<size_t>(leastBytes)),
        last_byte_(monotonicSeconds()) {}

  // When the next verdict falls due, if no byte comes before.
  double deadline() const {
    const double idle = last_byte_ + seconds_;
    return started_ && window_end_ < idle ? window_end_ : idle;
  }
  // "" while the reply may go on; else why it may not. The windows that
  // have ended by now are closed, each on the bytes counted in it.
  std::string verdict(double now) {
    if (now - last_byte_ >= seconds_) return timedOut(seconds_);
    for (; started_ && now >= window_end_; window_end_ += seconds_) {
      if (window_bytes_ < least_) {
        return "fewer than " + std::to_string(least_) + " bytes in " + std::to_string(seconds_) +
               " seconds";
      }
      window_bytes_ = 0;
    }
    return "";
  }
  // Bytes just received count in the window still open, though it may
  // have ended while they were being read.
  void received(size_t bytes) {
    last_byte_ = monotonicSeconds();
    if (!started_) {
      started_ = true;
      window_end_ = last_byte_ + seconds_;
    }
    window_bytes_ += bytes;
  }

 private:
  int seconds_;
  size_t least_;
  double last_byte_;
  bool started_ = false;
  double window_end_ = 0;
  size_t window_bytes_ = 0;
};

// A non-blocking socket connected to the address, or -1 with the cause;
// noAnswer tells a server that never answered from one that refused.
int connectTo(const addrinfo* address, int seconds, std::string* cause, bool* noAnswer) {
  *noAnswer = false;
  const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address->ai_protocol);
  if (socket < 0) {
    *cause = strerror(errno);
    return -1;
  }
  if (connect(socket, address->ai_addr, address->ai_addrlen) == 0) return socket;
  if (errno == EINPROGRESS || errno == EINTR) {
    // The connection goes on in the background; its outcome shows as
    // writability and the socket's pending error.
    const int ready = waitFor(socket, POLLOUT, seconds, cause);
    *noAnswer = ready == 0;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (ready > 0 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) == 0) {
      if (failure == 0) return socket;
      *cause = strerror(failure);
    } else if (ready > 0) {
      *cause = strerror(errno);
    }
  } else {
    *cause = strerror(errno);
  }
  close(socket);
  return -1;
}

// Writes every byte, however the kernel splits the writes; a closed peer is
// an error, never a signal.
bool sendAll(int socket, const std::string& bytes, int seconds, std::string* cause) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(socket, POLLOUT, seconds, cause) <= 0) return false;
    } else if (n < 0 && errno != EINTR) {
      *cause = strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool WEB_FETCH::fetchUrl(const std::string& host, int port, const std::string& request,
                         XBINOB* reply, std::string* error) {
  if (debug) printf("\n!<-- fetchURL %s %d %s -->\n", host.c_str(), port, request.c_str());
  if (reply == nullptr || !reply->isValid()) {
    *error = "NULL/invalid XBINOB argument";
    return false;
  }
  reply->clear();
  GrowingBlock received;
  return exchange(host, request, &received, error, nullptr) && adopt(&received, reply, error);
}

bool WEB_FETCH::fetchUrl(const std::string& host, int port, const std::string& request,
                         GrowingBlock* reply, std::string* error, REPLY_BOUND* bound) {
  if (debug) printf("\n!<-- fetchURL %s %d %s -->\n", host.c_str(), port, request.c_str());
  if (reply == nullptr) {
    *error = "NULL/invalid XBINOB argument";
    return false;
  }
  reply->reset();
  return exchange(host, request, reply, error, bound);
}

bool WEB_FETCH::exchange(const std::string& host, const std::string& request,
                         GrowingBlock* reply, std::string* error, REPLY_BOUND* bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int resolved = getaddrinfo(host.c_str(), "http", &hints, &addresses);
  if (resolved != 0) {
    *error = "Could not resolve address " + host + "\nReason: " + gai_strerror(resolved);
    return false;
  }

  int socket = -1;
  std::string cause;
  bool noAnswer = false;
  for (const addrinfo* address = addresses; address != nullptr && socket < 0;
       address = address->ai_next) {
    socket = connectTo(address, timeout_seconds, &cause, &noAnswer);
  }
  freeaddrinfo(addresses);
  if (socket < 0) {
    // A refusal is the plain text; a server that never answered says so.
    *error = "Failed to connect to " + host + (noAnswer ? "\nReason: " + cause : "");
    return false;
  }

  bool ok = sendAll(socket, request, timeout_seconds, &cause);
  if (!ok) {
    *error = "Failed to send request to " + host + "\nReason: " + cause;
  } else {
    ok = receive(socket, reply, error, bound);
  }
  close(socket);
  return ok;
}

bool WEB_FETCH::adopt(GrowingBlock* received, XBINOB* reply, std::string* error) {
  if (received->used() == 0) return true;
  const int size = static_cast<int>(received->used());
  unsigned char* bytes = nullptr;
  if (!received->release(&bytes)) {
    *error = "Unable to realloc recv buffer";
    return false;
  }
  reply->acquire(size, bytes);
  return true;
}

bool WEB_FETCH::receive(int socket, XBINOB* reply, std::string* error) {
  GrowingBlock received;
  return receive(socket, &received, error) && adopt(&received, reply, error);
}

bool WEB_FETCH::receive(int socket, GrowingBlock* reply, std::string* error,
                        REPLY_BOUND* bound) {
  const size_t chunk = static_cast<size_t>(recv_chunk);
  reply->reset();
  // A block kept from an earlier reply is used as it is.
  if (!reply->reserve(2 * chunk, 2 * chunk)) {
    *error = "Unable to malloc recv buffer";
    return false;
  }
  std::string failure;
  ReplyPace pace(timeout_seconds, least_bytes);
  size_t received = 0;       // every byte of the reply so far, held or taken
  size_t longest = SIZE_MAX;  // the bound's last answers
  size_t whole = 0;
  bool taking = false;       // bound takes the bytes from here on
  for (;;) {
    std::string cause = pace.verdict(monotonicSeconds());
    const int ready = cause.empty() ? waitUntil(socket, POLLIN, pace.deadline(), &cause) : -1;
    if (ready == 0) continue;  // a verdict is due
    if (ready < 0) {
      failure = "Failed to receive the reply\nReason: " + cause;
      break;
    }
    // Room for one full receive; the size is at most the largest reply
    // here, so the sum cannot overflow.
    if (!reply->ensure(reply->used() + chunk + GrowingBlock::kSlack)) {
      failure = "Unable to realloc recv buffer";
      break;
    }
    size_t room = 0;
    unsigned char* at = reply->room(&room);
    const ssize_t got = recv(socket, at, chunk, 0);
    if (got == 0) break;  // the peer closed: the reply is complete
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      failure = std::string("Failed to receive the reply\nReason: ") + strerror(errno);
      break;
    }
    pace.received(static_cast<size_t>(got));
    // The new bytes lie at this offset of the reply; taken ones are handed
    // on from it.
    size_t handedFrom = received;
    const unsigned char* handed = at;
    received += static_cast<size_t>(got);
    if (!taking) {
      reply->took(static_cast<size_t>(got));
      if (reply->used() > largest_reply) {
        failure = "reply too large";
        break;
      }
      if (bound == nullptr) continue;
      longest = bound->longest(reply->data(), reply->used());
      whole = bound->whole(reply->data(), reply->used());
      const size_t takenFrom = bound->takesFrom();
      const size_t end = whole != 0 && whole < received ? whole : received;
      if (takenFrom > end) {
        // Whole by its framing: the reply is complete, whatever follows it.
        if (whole != 0 && reply->used() >= whole) {
          reply->cut(whole);
          break;
        }
        // Longer than its first bytes allow: the rest is not wanted,
        // whatever it holds, and the caller refuses what came.
        if (reply->used() > longest) break;
        continue;
      }
      // From here on the bound takes the bytes; it has those from its
      // offset on now, and the reply keeps the ones before.
      taking = true;
      handedFrom = takenFrom;
      handed = reply->data() + takenFrom;
    }
    // Bytes past the whole reply belong to no reply.
    const size_t end = whole != 0 && whole < received ? whole : received;
    const bool more = end > handedFrom ? bound->take(handed, end - handedFrom) : true;
    reply->cut(handedFrom);
    if ((whole != 0 && received >= whole) || received > longest || !more) break;
  }
  if (failure.empty()) return true;
  // Nothing partial is ever kept.
  reply->reset();
  *error = failure;
  return false;
}
