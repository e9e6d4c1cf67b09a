#include "reposit_payload.h"

#include <algorithm>
#include <new>

#include "container_reader.h"
#include "growing_block.h"
#include "xaes.h"

REPOSITORY_PAYLOAD::REPOSITORY_PAYLOAD(int index, long long fileRoom, DownloadKey downloadKey,
                                       GrowingBlock* raw)
    : index_(index), file_room_(fileRoom), download_key_(std::move(downloadKey)), raw_(raw) {}

// The reader goes before the cipher it borrows.
REPOSITORY_PAYLOAD::~REPOSITORY_PAYLOAD() { reader_.reset(); }

void REPOSITORY_PAYLOAD::begin(const REPOSITORY_REPLY& reply) try {
  // Only a payload that the driver's checks before it let through is
  // unpacked; of any other, the bytes are counted only.
  if (!reply.checkVerdict(index_).empty() || !reply.checkPartCount().empty()) return;
  SECRET_TEXT payloadKey;
  if (!reply.openPayloadKey(download_key_(reply.emd5), &payloadKey).empty()) return;
  if (!reply.checkPayload(false, file_room_, REPOSITORY_REPLY::kFillUnknown, 0).empty()) return;
  esiz_ = static_cast<uint64_t>(reply.esiz);
  cipher_.reset(new XAES(payloadKey.text()));
  if (!cipher_->isValid()) {
    concluded_ = true;
    result_ = "\nUnpack error: COMCRYPT object invalid";
    return;
  }
  // Pieces of a receive go as soon as they are taken: the reader copies
  // them for their digest.
  reader_.reset(new CONTAINER_READER(cipher_.get(), raw_, false));
  CONTAINER_READER::Bounds bounds;
  bounds.plain_limit = reply.rawLimit(file_room_);
  bounds.plain_bytes = static_cast<uint64_t>(reply.rsiz);
  reader_->start(esiz_, bounds);
  if (reader_->state() != CONTAINER_READER::kReading) conclude();
} catch (const std::bad_alloc&) {
  out_of_memory_ = true;
  concluded_ = true;
}

bool REPOSITORY_PAYLOAD::take(const unsigned char* bytes, size_t n) {
  if (concluded_) return !stopped_early_ && !out_of_memory_;
  if (reader_ == nullptr) return true;
  const size_t within = static_cast<size_t>(std::min<uint64_t>(n, esiz_ - fed_));
  const clock_t start = clock();
  bool more = true;
  try {
    more = reader_->feed(bytes, within);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    concluded_ = true;
    reader_.reset();
    return false;
  }
  fed_ += within;
  if (!more) {
    stopped_early_ = fed_ < esiz_;
    conclude();
  }
  ticks_ += clock() - start;
  return !stopped_early_;
}

void REPOSITORY_PAYLOAD::conclude() {
  concluded_ = true;
  bool chunked = false;
  bool sizeWarned = false;
  const std::string error = reader_->finish(&payload_md5_, &raw_md5_, &chunked, &sizeWarned);
  // Every text is a failed attempt, a size warning included.
  if (!error.empty()) {
    raw_->reset();
    result_ = "\nUnpack error: " + error;
  }
}

REPOSITORY_REPLY::Fill REPOSITORY_PAYLOAD::fill(const REPOSITORY_REPLY& reply) const {
  if (!stopped_early_) return REPOSITORY_REPLY::kFillReceived;
  // A container that ended before the payload did: bytes that follow it
  // are not the container's, so the payload is inconsistent whatever they
  // were; when the container alone is what emd5 describes, only its length
  // says so, and otherwise its digest does.
  if (reader_ != nullptr && reader_->state() == CONTAINER_READER::kComplete) {
    return result_.empty() && payload_md5_ == reply.emd5 ? REPOSITORY_REPLY::kFillShort
                                                         : REPOSITORY_REPLY::kFillUnknown;
  }
  return REPOSITORY_REPLY::kFillUnknown;
}

std::string REPOSITORY_PAYLOAD::note() const {
  return reader_ == nullptr ? std::string() : reader_->note();
}

std::string REPOSITORY_PAYLOAD::finish(std::string* payloadMd5, std::string* rawMd5) {
  if (!concluded_ && reader_ != nullptr) {
    const clock_t start = clock();
    conclude();
    ticks_ += clock() - start;
  }
  if (out_of_memory_) {
    raw_->reset();
    throw std::bad_alloc();
  }
  // Not unpacked at all: the checks before it failed, and the driver has
  // said so.
  if (!concluded_) return "\nUnpack error: COMCRYPT object invalid";
  *payloadMd5 = payload_md5_;
  *rawMd5 = raw_md5_;
  return result_;
}

double REPOSITORY_PAYLOAD::seconds() const {
  return static_cast<double>(ticks_ + 1) / static_cast<double>(CLOCKS_PER_SEC);
}
