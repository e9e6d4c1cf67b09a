#include "container_reader.h"

#include <algorithm>
#include <climits>

#include "chunk_layout.h"
#include "comcrypt.h"
#include "growing_block.h"
#include "kipper.h"

namespace {

// zlib cannot expand data by more than this factor: an announced total
// beyond it cannot be true and must not size the output block.
constexpr uint64_t kLargestExpansion = 1032;
// The whole came out, but not of the size the first header announced.
const char kSizeWarning[] = "warning : original size mis-match";
// A header's text and its NUL.
constexpr size_t kHeaderRoom = COMCRYPT::kLongestHeader + 1;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether the first bytes seen of data of `length` bytes can still begin a
// chunked container: "[", one or two digits, then "&", each inside the data.
bool mayStartHeader(const std::string& seen, uint64_t length) {
  if (length < 3) return false;
  const size_t k = seen.size();
  if (k >= 1 && seen[0] != '[') return false;
  if (k >= 2 && !isDigit(seen[1])) return false;
  if (k >= 3 && seen[2] != '&' && !(isDigit(seen[2]) && length > 3)) return false;
  if (k >= 4 && seen[2] != '&' && seen[3] != '&') return false;
  return true;
}

// Whether the bytes before a NUL begin as a header does.
bool startsLikeHeader(const std::string& seen) {
  return seen.size() >= 3 && (seen[2] == '&' || (seen.size() >= 4 && seen[3] == '&'));
}

CHUNK_HEADER::Reading readHeader(const std::string& text, ROSETTA* tree) {
  tree->clear();
  return CHUNK_HEADER::parse(text.data(), text.size(), tree);
}

bool isFirstHeader(const ROSETTA& tree) {
  const CHUNK_HEADER header = CHUNK_HEADER::read(tree);
  return header.has_chunk_part && header.has_chunk_size_raw && header.has_chunk_size_pack &&
         header.has_chunk_count && header.has_total_size_raw;
}

}  // namespace

std::string CONTAINER_READER::bodyText(CHUNK_DECODER::Outcome outcome,
                                       const CHUNK_DECODER& decoder, const GrowingBlock& plain,
                                       bool* pastLimit) {
  *pastLimit = false;
  // Bytes the buffer could not keep leave it short, whatever else happened.
  if (plain.refused() && outcome != CHUNK_DECODER::kDecryptFailed &&
      outcome != CHUNK_DECODER::kStreamFailed) {
    return "error uncompressing, code=" + std::to_string(KIPPER::kNoMemory);
  }
  switch (outcome) {
    case CHUNK_DECODER::kDone:
      return "";
    case CHUNK_DECODER::kDecryptFailed:
      return "aes decrypt failure";
    case CHUNK_DECODER::kStreamFailed:
      return "error uncompressing, code=" + std::to_string(decoder.streamStatus());
    case CHUNK_DECODER::kTooLong:
      *pastLimit = true;
      return "";
    case CHUNK_DECODER::kSinkFailed:
      break;
  }
  return "error uncompressing, code=" + std::to_string(KIPPER::kNoMemory);
}

CONTAINER_READER::CONTAINER_READER(XAES* cipher, GrowingBlock* plain, bool inputStays)
    : cipher_(cipher), plain_(plain), input_stays_(inputStays) {}

CONTAINER_READER::~CONTAINER_READER() {
  // However the container ended, the buffer digests no more into ours.
  if (digesting_) plain_->digestInto(nullptr);
}

void CONTAINER_READER::start(uint64_t length, const Bounds& bounds) {
  plain_->reset();
  bounds_ = bounds;
  length_ = length;
  header_text_.clear();
  header_text_.reserve(kHeaderRoom);
  header_room_ = static_cast<size_t>(std::min<uint64_t>(length, kHeaderRoom));
  // No byte to look at: a blob of none, which cannot decrypt.
  if (length == 0) beginBlob();
}

bool CONTAINER_READER::fail(const std::string& text) {
  error_ = text;
  state_ = kFailed;
  step_ = kDone;
  return false;
}

void CONTAINER_READER::digestInput(const unsigned char* bytes, size_t n, bool lent) {
  if (n == 0) return;
  if (lent) {
    input_digest_.lend(bytes, n, nullptr);
  } else {
    input_digest_.copy(bytes, n);
  }
}

bool CONTAINER_READER::feed(const unsigned char* bytes, size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, length_ - taken_));
  while (n > 0 && state_ == kReading) {
    size_t used = 0;
    switch (step_) {
      case kProbing:
        used = probe(bytes, n);
        break;
      case kHeader:
        used = header(bytes, n);
        break;
      case kBody:
      case kBlob:
        used = body(bytes, n);
        break;
      case kDone:
        break;
    }
    bytes += used;
    n -= used;
  }
  return state_ == kReading;
}

// Up to the first header's NUL, or as far as the bytes show that the data
// do not begin with a header; then the form is known.
size_t CONTAINER_READER::probe(const unsigned char* bytes, size_t n) {
  size_t used = 0;
  bool ended = false;  // a NUL, or bytes that begin no header
  while (used < n && header_text_.size() < header_room_ && !ended) {
    const unsigned char c = bytes[used++];
    ++taken_;
    if (c == '\0') {
      ended = true;
    } else {
      header_text_.push_back(static_cast<char>(c));
      ended = !mayStartHeader(header_text_, length_);
    }
  }
  const bool atNul = used > 0 && bytes[used - 1] == '\0';
  if (!ended && header_text_.size() < header_room_) return used;  // more to come

  chunked_ = false;
  if (atNul && startsLikeHeader(header_text_)) {
    const CHUNK_HEADER::Reading reading = readHeader(header_text_, &header_tree_);
    chunked_ = reading == CHUNK_HEADER::kRead && isFirstHeader(header_tree_);
    if (reading == CHUNK_HEADER::kRefused) {
      note_ = "\nPossible (X1) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n";
    } else if (reading == CHUNK_HEADER::kThrew) {
      note_ = "\nPossible (X2) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n";
    }
  }
  if (chunked_) {
    beginChunks();
    return used;
  }
  // The bytes looked at so far are the blob's first ones.
  if (atNul) header_text_.push_back('\0');
  beginBlob();
  return used;
}

void CONTAINER_READER::beginBlob() {
  step_ = kBlob;
  // A blob decodes as one body, whose length is an int.
  if (length_ > static_cast<uint64_t>(INT_MAX)) {
    fail("aes decrypt failure");
    return;
  }
  // No blob decodes to more than a chunk can say it holds; short of that,
  // the first byte past the caller's limit ends it.
  const uint64_t largest = static_cast<uint64_t>(CHUNK_HEADER::kLargestSize);
  blob_limited_ = bounds_.plain_limit < largest;
  const uint64_t blobLimit = blob_limited_ ? bounds_.plain_limit + 1 : largest;
  // Text compresses four- to tenfold: room for that spares most regrowth,
  // though never more than the limit lets the blob give.
  const uint64_t room = std::min<uint64_t>(4 * length_ + 100, blobLimit + 1);
  if (!plain_->reserve(static_cast<size_t>(room), static_cast<size_t>(length_) + 100)) {
    fail("error uncompressing, code=" + std::to_string(KIPPER::kNoMemory));
    return;
  }
  plain_->digestInto(&output_digest_);
  digesting_ = true;
  input_digest_.start();
  decoder_.start(cipher_, length_, blobLimit);
  body_left_ = length_;
  // The bytes the probe took, then the rest as it comes.
  const std::string seen = std::move(header_text_);
  header_text_.clear();
  taken_ -= seen.size();
  if (length_ == 0) {
    endBlob();
  } else if (!seen.empty()) {
    bodyBytes(reinterpret_cast<const unsigned char*>(seen.data()), seen.size(), false);
  }
}

void CONTAINER_READER::beginChunks() {
  total_ = header_tree_.getLintDefault(CHUNK_HEADER::kTotalSizeRaw, -1);
  count_ = header_tree_.getIntDefault(CHUNK_HEADER::kChunkCount, -1);
  const uint64_t step = length_ / 5 + 100;
  // The announced total sizes the block only as far as the data could
  // hold it.
  const uint64_t most =
      length_ > UINT64_MAX / kLargestExpansion ? UINT64_MAX : length_ * kLargestExpansion;
  const uint64_t believable = std::min<uint64_t>(
      total_ < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(total_), most),
      bounds_.plain_limit);
  if (!plain_->reserve(static_cast<size_t>(std::max<uint64_t>(step, believable + 1000)),
                       static_cast<size_t>(step))) {
    fail("malloc failure");
    return;
  }
  // The container's bytes, headers and bodies from the first byte on, are
  // digested on a thread of their own while the bodies are decoded; the
  // plain bytes are digested as they are made.
  input_digest_.start();
  plain_->digestInto(&output_digest_);
  digesting_ = true;
  header_text_.push_back('\0');
  digestInput(reinterpret_cast<const unsigned char*>(header_text_.data()), header_text_.size(),
              false);
  chunk_ = 0;
  beginChunk();
}

void CONTAINER_READER::beginChunk() {
  int part = -1, raw = -1, pack = -1;
  try {
    part = header_tree_.getIntDefault(CHUNK_HEADER::kChunkPart, -1);
    raw = header_tree_.getIntDefault(CHUNK_HEADER::kChunkSizeRaw, -1);
    pack = header_tree_.getIntDefault(CHUNK_HEADER::kChunkSizePack, -1);
  } catch (const std::string&) {
    fail("invalid/missing chunk header");
    return;
  }
  if (part != chunk_) {
    fail("chunk_part mis-match, expected " + std::to_string(chunk_) + ", found " +
         std::to_string(part) + " for");
    return;
  }
  if (raw < 0) {
    fail("chunk_size_raw invalid/missing");
    return;
  }
  if (pack < 0) {
    fail("chunk_size_pack invalid/missing");
    return;
  }
  if (static_cast<uint64_t>(pack) > length_ - taken_) {
    fail("header implies truncation");
    return;
  }
  const uint64_t made = plain_->used();
  if (bounds_.plain_bytes != UINT64_MAX) {
    // No writer makes a chunk of more plain bytes than the container has
    // still to give, nor a body longer than its plain bytes can need: such
    // a size is as invalid as a negative one.
    const uint64_t toCome = bounds_.plain_bytes > made ? bounds_.plain_bytes - made : 0;
    if (static_cast<uint64_t>(raw) > toCome) {
      fail("chunk_size_raw invalid/missing");
      return;
    }
    if (static_cast<uint64_t>(pack) > COMCRYPT::longestBody(static_cast<uint64_t>(raw))) {
      fail("chunk_size_pack invalid/missing");
      return;
    }
  }
  // Each body goes straight into the output, growing it as it comes, up to
  // the size its header announced, or to the first byte past the caller's
  // limit, whichever comes first.
  const uint64_t toLimit = bounds_.plain_limit - made;
  const uint64_t toFirstBeyond = toLimit == UINT64_MAX ? toLimit : toLimit + 1;
  own_size_first_ = static_cast<uint64_t>(raw) <= toFirstBeyond;
  decoder_.start(cipher_, static_cast<uint64_t>(pack),
                 own_size_first_ ? static_cast<uint64_t>(raw) : toFirstBeyond);
  body_left_ = static_cast<uint64_t>(pack);
  step_ = kBody;
  if (pack == 0) endBody();
}

size_t CONTAINER_READER::body(const unsigned char* bytes, size_t n) {
  return bodyBytes(bytes, n, input_stays_);
}

size_t CONTAINER_READER::bodyBytes(const unsigned char* bytes, size_t n, bool lent) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, body_left_));
  digestInput(bytes, take, lent);
  decoder_.feed(bytes, take, plain_);
  body_left_ -= take;
  taken_ += take;
  if (body_left_ == 0) {
    if (step_ == kBlob) {
      endBlob();
    } else {
      endBody();
    }
  }
  return take;
}

void CONTAINER_READER::endBlob() {
  bool pastLimit = false;
  const std::string error = bodyText(decoder_.finish(), decoder_, *plain_, &pastLimit);
  if (!error.empty()) {
    fail(error);
  } else if (pastLimit && !blob_limited_) {
    fail("error uncompressing, code=" + std::to_string(KIPPER::kUncompressFailed));
  } else {
    state_ = pastLimit ? kOverrun : kComplete;
    step_ = kDone;
  }
}

void CONTAINER_READER::endBody() {
  bool pastLimit = false;
  std::string error = bodyText(decoder_.finish(), decoder_, *plain_, &pastLimit);
  if (!error.empty() && plain_->refused()) {
    error = "realloc failure, chunk " + std::to_string(chunk_) + "/" + std::to_string(count_) +
            ", wanted " + std::to_string(static_cast<int>(plain_->wanted()));
  }
  if (!error.empty()) {
    fail(error);
    return;
  }
  // A chunk larger than its own header said makes the whole a size other
  // than announced; past the caller's limit, the caller refuses the size.
  // Either way nothing more is decoded.
  if (pastLimit && own_size_first_) overflowed_ = true;
  if (overflowed_ || plain_->used() > bounds_.plain_limit) {
    state_ = kOverrun;
    step_ = kDone;
    return;
  }
  // The next header starts right after the body.
  header_text_.clear();
  header_room_ = static_cast<size_t>(std::min<uint64_t>(length_ - taken_, kHeaderRoom));
  step_ = kHeader;
  if (header_room_ == 0) fail("invalid/missing chunk header");
}

// A later header: "[" right after the previous body, its NUL within the
// header's room, and a tree of at least one member.
size_t CONTAINER_READER::header(const unsigned char* bytes, size_t n) {
  size_t used = 0;
  bool atNul = false;
  while (used < n && !atNul && header_text_.size() < header_room_) {
    const unsigned char c = bytes[used++];
    ++taken_;
    if (c == '\0') {
      atNul = true;
    } else if (header_text_.empty() && c != '[') {
      fail("invalid/missing chunk header");
      return used;
    } else {
      header_text_.push_back(static_cast<char>(c));
    }
  }
  if (!atNul) {
    // A NUL no later than the room allows, or no header.
    if (header_text_.size() >= header_room_) fail("invalid/missing chunk header");
    return used;
  }
  if (header_text_.empty() || readHeader(header_text_, &header_tree_) != CHUNK_HEADER::kRead ||
      header_tree_.isEmpty()) {
    fail("invalid/missing chunk header");
    return used;
  }
  header_text_.push_back('\0');
  digestInput(reinterpret_cast<const unsigned char*>(header_text_.data()), header_text_.size(),
              false);
  if (CHUNK_HEADER::read(header_tree_).has_time_packed) {
    state_ = kComplete;
    step_ = kDone;
    return used;
  }
  ++chunk_;
  beginChunk();
  return used;
}

std::string CONTAINER_READER::finish(std::string* inputMd5, std::string* outputMd5,
                                     bool* chunked, bool* sizeWarned) {
  *chunked = chunked_;
  *sizeWarned = false;
  // The caller had no more bytes before the container ended.
  if (state_ == kReading) {
    switch (step_) {
      case kProbing:
        // Taken for a blob of the bytes seen, which cannot be whole.
        beginBlob();
        if (state_ == kReading) endBlob();
        break;
      case kBlob:
        endBlob();
        break;
      case kHeader:
        fail("invalid/missing chunk header");
        break;
      case kBody:
        fail("header implies truncation");
        break;
      case kDone:
        break;
    }
  }
  if (digesting_) {
    plain_->settleDigest();
    plain_->digestInto(nullptr);
    digesting_ = false;
  }
  if (state_ == kFailed) return error_;
  *inputMd5 = input_digest_.finish().getResultHex();
  *outputMd5 = output_digest_.getResultHex();
  if (!chunked_) return "";
  *sizeWarned = overflowed_ || (total_ >= 0 && static_cast<uint64_t>(total_) != plain_->used());
  return *sizeWarned ? kSizeWarning : "";
}
