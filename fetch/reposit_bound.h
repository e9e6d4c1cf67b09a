// REPOSITORY_REPLY_BOUND: how long a repository reply can be, judged from
// its first bytes while it is received (a REPLY_BOUND for WEB_FETCH), and
// where its payload goes.
//
// A reply announces its own length: after the HTTP headers, 8 digits give
// the length of the metadata, and the metadata give esiz, the payload's
// length; nothing may follow the payload. Once those bytes have arrived,
// the longest reply worth receiving is known, and any byte beyond it only
// makes the attempt fail (as "Inconsistent size", or by whatever the
// metadata already condemn). An esiz longer than the part's raw bytes can
// need (REPOSITORY_REPLY::longestPayload) is such a failure, known from the
// metadata: no byte of that payload is wanted, and the reply is whole at
// the metadata's end, whatever its framing says. A reply whose first bytes
// cannot be a reply is known to fail as soon as enough of it has come to
// say so in the driver's own words: past headers without an empty line, a
// body whose digits are wrong (its first bytes are shown), a length under 3
// or beyond the longest metadata (which are then not received).
//
// A reply is whole once its HTTP message is, by its Content-Length; or,
// where the headers give none, once it reaches the bound its first bytes
// set: a reply of exactly that length has all its lengths met (or is
// refused whatever follows). A server that keeps the connection open after
// the reply does not hold the attempt.
//
// Given a REPOSITORY_PAYLOAD, the bound hands it the metadata once they are
// in and takes the payload from the client as it arrives, for it to unpack
// or count: the client then holds the headers and the metadata only, and
// stops receiving once the payload wants no more.
//
// The bound keeps what it has learnt of the one reply it watches; a new
// reply needs a new object. It reads the bytes it is shown and keeps none;
// the payload is lent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "webfetch.h"

class REPOSITORY_PAYLOAD;

class REPOSITORY_REPLY_BOUND : public REPLY_BOUND {
 public:
  // HTTP headers longer than this without their empty line make no reply.
  static constexpr size_t kLongestHeaders = size_t{1} << 20;

  // fileRoom: the bytes of the file still to come, as the driver gives them
  // to the reply's checks (negative for the first part).
  explicit REPOSITORY_REPLY_BOUND(long long fileRoom = -1, REPOSITORY_PAYLOAD* payload = nullptr)
      : file_room_(fileRoom), payload_(payload) {}

  size_t longest(const unsigned char* data, size_t size) override;
  size_t whole(const unsigned char* data, size_t size) override;
  size_t takesFrom() override { return takes_from_; }
  bool take(const unsigned char* bytes, size_t n) override;

  // The reply's bytes received in all, given those the client held.
  uint64_t received(size_t held) const { return taking_ ? takes_from_ + taken_ : held; }

 private:
  // Settles the bound at `longest` bytes.
  size_t settle(size_t longest);

  const long long file_room_;
  REPOSITORY_PAYLOAD* const payload_;
  size_t takes_from_ = SIZE_MAX;  // the payload's offset, once it is taken
  bool taking_ = false;
  uint64_t taken_ = 0;
  bool settled_ = false;
  bool payload_refused_ = false;  // the metadata refuse the payload unread
  size_t longest_ = 0;
  bool body_found_ = false;
  size_t body_ = 0;     // offset of the body, once found
  size_t scanned_ = 0;  // bytes searched for the empty line so far
  bool head_read_ = false;     // the headers looked at for a length
  bool message_framed_ = false;
  size_t message_end_ = 0;     // where the Content-Length ends the message
};
