#include "reposit_bound.h"

#include <new>

#include "reposit_payload.h"
#include "reposit_reply.h"

size_t REPOSITORY_REPLY_BOUND::settle(size_t longest) {
  settled_ = true;
  longest_ = longest;
  return longest_;
}

size_t REPOSITORY_REPLY_BOUND::longest(const unsigned char* data, size_t size) {
  if (settled_) return longest_;
  const size_t unknown = WEB_FETCH::kLargestReply;
  if (!body_found_) {
    // Only the bytes new since the last look, and the three before them,
    // can complete the empty line.
    for (size_t i = scanned_ >= 3 ? scanned_ - 3 : 0; i + 3 < size && !body_found_; ++i) {
      if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
        body_found_ = true;
        body_ = i + 4;
      }
    }
    scanned_ = size;
    if (!body_found_) return size > kLongestHeaders ? settle(kLongestHeaders) : unknown;
  }

  const size_t prefix = REPOSITORY_REPLY::kPrefixLength;
  if (size - body_ < prefix) return unknown;
  size_t metaLength = 0;
  for (size_t i = 0; i < prefix; ++i) {
    const unsigned char c = data[body_ + i];
    if (c < '0' || c > '9') return settle(body_ + REPOSITORY_REPLY::kShownHeader);
    metaLength = metaLength * 10 + (c - '0');
  }
  // Metadata of a length refused are not received.
  if (metaLength < 3 || metaLength > REPOSITORY_REPLY::longestMeta()) {
    return settle(body_ + prefix);
  }
  const size_t metaEnd = body_ + prefix + metaLength;
  if (size < metaEnd) return unknown;

  // The metadata are in: they say how long the payload is.
  REPOSITORY_REPLY reply;
  try {
    if (!reply.locate(data, size, false).empty() || !reply.readMeta().empty() ||
        reply.esiz <= 0) {
      return settle(metaEnd);
    }
  } catch (const std::bad_alloc&) {
    // Unread for want of memory, the metadata bound nothing, and no payload
    // is worth the memory it would take: the driver's own reading of them
    // says what is wrong.
    return settle(metaEnd);
  }
  const unsigned long long payload = static_cast<unsigned long long>(reply.esiz);
  // A payload longer than the part can need fails whatever it holds: none
  // of it is received, and the reply is whole without it.
  if (payload > reply.longestPayload(file_room_)) {
    payload_refused_ = true;
    return settle(metaEnd);
  }
  if (payload_ == nullptr) {
    return settle(payload > unknown - metaEnd ? unknown : metaEnd + static_cast<size_t>(payload));
  }
  // Taken as it comes, the payload is not held: only its own length bounds it.
  payload_->begin(reply);
  takes_from_ = metaEnd;
  return settle(payload > SIZE_MAX - metaEnd ? SIZE_MAX : metaEnd + static_cast<size_t>(payload));
}

bool REPOSITORY_REPLY_BOUND::take(const unsigned char* bytes, size_t n) {
  taking_ = true;
  taken_ += n;
  return payload_ == nullptr || payload_->take(bytes, n);
}

size_t REPOSITORY_REPLY_BOUND::whole(const unsigned char* data, size_t) {
  if (!body_found_) return 0;
  const size_t most = settled_ ? longest_ : WEB_FETCH::kLargestReply;
  if (payload_refused_) return most;
  if (!head_read_) {
    head_read_ = true;
    size_t length = 0;
    message_framed_ = WEB_FETCH::contentLength(data, body_, &length);
    if (message_framed_) message_end_ = length > SIZE_MAX - body_ ? SIZE_MAX : body_ + length;
  }
  // A message longer than the reply may be is refused before its end.
  if (message_framed_) return message_end_ <= most ? message_end_ : 0;
  return settled_ ? longest_ : 0;
}
