// WEB_FETCH: the HTTP/1.1 client through which every download attempt talks
// to a repository server.
//
// fetch() turns the members of a tree into a URL-encoded form, sends it as a
// POST body or as the query string of a GET to port 80 of the host, and
// reads everything the server sends until it closes the connection. The
// reply is not interpreted: status line, headers and body are handed back
// together, and the caller finds the body itself (headersSize). Every fetch
// resolves and connects afresh; the client keeps nothing between calls.
//
// The request says "Connection: close", since the client reads to the end of
// the stream. Connecting, sending and each receive wait at most the time-out
// (a build setting, kez_settings.h), so a server that stalls fails the
// attempt instead of holding the program; and a server that keeps sending,
// but too slowly, fails it too: the windows of the time-out, back to back
// from the reply's first byte, must each bring at least the least bytes (a
// build setting beside the time-out). A failure is a false result with the
// reason in the error text; the client prints only in debug mode.
//
// The caller may tell how long a reply can be from its first bytes
// (REPLY_BOUND): receiving then stops as soon as the reply is longer than
// that allows, and the caller refuses what it got, so a reply that never
// ends holds no more memory than it announced; and once the reply is whole
// by its framing, receiving ends there, whether or not the server closes.
// The caller may also take the rest of a reply from some offset on as it
// arrives (a payload decoded while it is received): the client then holds
// no more than the bytes before that offset and one receive's worth.
//
// Ownership: the reply object belongs to the caller; on success it adopts
// the received bytes without a copy. A caller that fetches again and again
// (part after part of a download) can instead lend a buffer that keeps its
// block from one reply to the next. Replies are bounded by what a binary
// object can hold (INT_MAX bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xerror.h"

class GrowingBlock;
class ROSETTA;
class XBINOB;

// What a caller knows of the length of a reply from its first bytes.
class REPLY_BOUND {
 public:
  virtual ~REPLY_BOUND() = default;
  // The longest reply that the size bytes received so far allow; the
  // client's own largest reply while they do not tell yet. Asked after every
  // receive, with the same bytes again and more.
  virtual size_t longest(const unsigned char* data, size_t size) = 0;
  // The length of the whole reply once the bytes received so far tell it by
  // the reply's framing; 0 while they do not. Asked after longest with the
  // same bytes. Receiving ends as soon as that many bytes have come; bytes
  // beyond them belong to no reply and are dropped.
  virtual size_t whole(const unsigned char* data, size_t size) {
    (void)data;
    (void)size;
    return 0;
  }
  // The offset from which the caller takes the reply's bytes itself, as
  // they arrive, so that the client need not hold them; SIZE_MAX while it
  // takes none. Asked after whole, with the same bytes. Once it lies within
  // the bytes received (and the whole reply), the client hands every byte
  // from there on to take, keeps only those before it, and asks longest
  // and whole no more: their last answers stand, counted in all the bytes
  // received.
  virtual size_t takesFrom() { return SIZE_MAX; }
  // The next n bytes of the reply from takesFrom() on (none beyond the whole
  // reply). False when the caller wants no more of them: receiving then
  // ends, as at the reply's end.
  virtual bool take(const unsigned char* bytes, size_t n) {
    (void)bytes;
    (void)n;
    return false;
  }
};

class WEB_FETCH : public XERROR {
 public:
  static constexpr int kGet = 1;
  static constexpr int kPost = 2;

  // kGet or kPost; any other method makes the object invalid ("Invalid
  // method"), and it then builds an empty request.
  explicit WEB_FETCH(int method);
  ~WEB_FETCH() override;

  // Trace mode: the request goes to "webfetch.dbg" in the working directory
  // and the connection and failures are printed.
  void setDebug(bool on);
  // Seconds that connecting, sending and each receive may wait (1 or more;
  // other values are ignored). Starts as the build setting.
  void setTimeout(int seconds);
  int getTimeout() const { return timeout_seconds; }
  // The bytes that every window of the time-out, back to back from the
  // reply's first byte, must bring (1 or more; other values are ignored).
  // Starts as the build setting.
  void setLeastBytes(int bytes);
  int getLeastBytes() const { return least_bytes; }

  // One exchange: the form (null: no fields) as a request to cgi (the target
  // path with its leading "/") on host. The port is shown in the trace only:
  // the connection always goes to port 80.
  bool fetch(const std::string& host, int port, const std::string& cgi, const ROSETTA* form,
             XBINOB* reply, std::string* error);
  // The same into a lent buffer, emptied first and holding the reply's
  // bytes on success (nothing on failure); bound, when given, ends the
  // receive early (see REPLY_BOUND).
  bool fetch(const std::string& host, int port, const std::string& cgi, const ROSETTA* form,
             GrowingBlock* reply, std::string* error, REPLY_BOUND* bound = nullptr);
  // The request text for fetch(), or false with the error text when a
  // field value cannot be encoded.
  bool buildRequest(const std::string& host, const std::string& cgi, const ROSETTA* form,
                    std::string* request, std::string* error) const;
  // Resolves host, connects to the first address that accepts, sends the
  // request text unchanged and receives the reply.
  bool fetchUrl(const std::string& host, int port, const std::string& request, XBINOB* reply,
                std::string* error);
  bool fetchUrl(const std::string& host, int port, const std::string& request,
                GrowingBlock* reply, std::string* error, REPLY_BOUND* bound = nullptr);
  // Reads the connected socket until the peer closes it, until the reply
  // is whole by bound's framing (true, with the reply's bytes and no more),
  // until it is longer than bound allows (true, with the bytes received
  // so far), or until bound takes no more of it (true). The reply holds the
  // bytes received, but for those that bound took. A peer that closes
  // having sent nothing gives true and an empty reply; a receive error, a
  // time-out, a window of the time-out with too few bytes or a reply too
  // large for a binary object gives false.
  bool receive(int socket, XBINOB* reply, std::string* error);
  bool receive(int socket, GrowingBlock* reply, std::string* error,
               REPLY_BOUND* bound = nullptr);

  // The offset just past the first empty line (CR LF CR LF) of a reply; the
  // length when there is none; 0 for a length of 0 or less.
  static int headersSize(const unsigned char* data, int length);
  // The body length that the Content-Length header among a reply's headers
  // (its first size bytes, up to and with the empty line) gives; false when
  // there is none to go by: no such header, one whose value is not a decimal
  // number, two that differ, or a Transfer-Encoding, which overrides it. A
  // length beyond what a size_t holds reads as the largest one.
  static bool contentLength(const unsigned char* headers, size_t size, size_t* length);

  // The longest reply held: what a binary object can hold (the bytes that a
  // bound takes are not held, and only the bound limits them). Lower limits
  // are for tests.
  static const size_t kLargestReply;
  void setLargestReply(size_t bytes) { largest_reply = bytes < kLargestReply ? bytes : kLargestReply; }

 private:
  // The form fields, each name "=" URL-encoded value, joined by "&".
  static bool encodeForm(const ROSETTA* form, std::string* encoded, std::string* error);
  void writeDebugDump(const std::string& request) const;
  // fetch()'s request text, written to the debug dump in trace mode; and
  // its failure, printed in trace mode.
  bool prepareRequest(const std::string& host, const std::string& cgi, const ROSETTA* form,
                      std::string* request, std::string* error) const;
  bool reportFailure(bool ok, const std::string& error) const;
  // Resolves, connects, sends and receives into the buffer.
  bool exchange(const std::string& host, const std::string& request, GrowingBlock* reply,
                std::string* error, REPLY_BOUND* bound);
  // The received bytes handed to the binary object without a copy.
  static bool adopt(GrowingBlock* received, XBINOB* reply, std::string* error);

  int method;
  int recv_chunk;
  bool debug;
  int timeout_seconds;
  int least_bytes;
  size_t largest_reply;
};
