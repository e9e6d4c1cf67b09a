/*
 * Implements Chunker's plain reading and writing, the end check and the digest reports. Each byte
 * that passes through readBytes or writeBytes is added to the running count and MD5 on its side,
 * but only after the stream call has succeeded. read and write move data through a Buff, so a read
 * needs an empty buffer and a successful write empties it again. Both record the length moved in
 * last_length_ for getOpn. The copy operations carry only the streams, counts and digests.
 */
#include "kezpack_chunker.h"

#include <sys/types.h>

#include <climits>
#include <cstdlib>

#include "kezpack_util.h"
#include "kezpack_work.h"
#include "kipper.h"

namespace KEZPACK {

Chunker::Chunker(FILE* input, FILE* output, const SECRET_TEXT& password)
    : input_(input),
      input_count_(0),
      output_(output),
      output_count_(0),
      password_(password),
      last_length_(0) {}

Chunker::~Chunker() = default;

// Members left out of the list are default-built: the copy gets a default password_ and current_
// and a null work_, and last_length_ starts at 0.
Chunker::Chunker(const Chunker& other)
    : input_(other.input_),
      input_count_(other.input_count_),
      input_digest_(other.input_digest_),
      output_(other.output_),
      output_count_(other.output_count_),
      output_digest_(other.output_digest_),
      last_length_(0) {}

// Assignment leaves this object's password, buffer, working state and last length as they were.
Chunker& Chunker::operator=(const Chunker& other) {
  if (this == &other) return *this;
  input_ = other.input_;
  input_count_ = other.input_count_;
  input_digest_ = other.input_digest_;
  output_ = other.output_;
  output_count_ = other.output_count_;
  output_digest_ = other.output_digest_;
  return *this;
}

std::string Chunker::read(uint64_t n) { return read(n, &current_); }

std::string Chunker::read(uint64_t n, Buff* buffer) {
  std::string error = buffer->grab(n);
  if (!error.empty()) return error;
  if (n == 0) {
    last_length_ = 0;
    return "";
  }
  // On a short read the buffer keeps its block and stays full, so it must be dropped before the
  // next read.
  if (!readBytes(buffer->bytes(), static_cast<size_t>(n))) return "failed to read from file";
  last_length_ = n;
  return "";
}

bool Chunker::readBytes(unsigned char* bytes, size_t n) {
  // Nothing to read is read whole (fread counts no item of no bytes).
  if (n == 0) return true;
  // The bound keeps input_count_ + n within long long. fread with one item of n bytes returns 1
  // only when all n bytes came in.
  if (n > static_cast<uint64_t>(LLONG_MAX - input_count_) || fread(bytes, n, 1, input_) != 1) {
    return false;
  }
  input_count_ += static_cast<long long>(n);
  input_digest_.add(bytes, n);
  return true;
}

bool Chunker::rewindInput(const InputMark& mark) {
  if (fseeko(input_, static_cast<off_t>(mark.count), SEEK_SET) != 0) return false;
  input_count_ = mark.count;
  input_digest_ = mark.digest;
  return true;
}

std::string Chunker::expectEnd(const std::string& beyond) {
  const int c = getc(input_);
  if (c != EOF) {
    // The peeked byte is pushed back, so neither the count nor the digest sees it.
    ungetc(c, input_);
    return beyond;
  }
  return ferror(input_) ? "failed to read from file" : "";
}

std::string Chunker::nextChunk(uint64_t plainSize, uint64_t chunkSize, uint64_t* length) const {
  // Example: with plainSize 10, chunkSize 4 and 8 bytes consumed, 2 are left, so the next chunk is
  // 2 bytes long.
  const uint64_t consumed = static_cast<uint64_t>(input_count_);
  if (consumed > plainSize) return "internal error [kezpack:98]";
  const uint64_t left = plainSize - consumed;
  *length = left < chunkSize ? left : chunkSize;
  return "";
}

std::string Chunker::write() { return write(&current_); }

std::string Chunker::write(Buff* buffer) {
  // An empty buffer writes nothing and keeps last_length_; a bad one is refused through test
  // before any write.
  if (buffer->length() == 0) return "";
  std::string error = buffer->test();
  if (!error.empty()) return error;
  if (!writeBytes(buffer->bytes(), static_cast<size_t>(buffer->length()))) {
    return "failed to write to file";
  }
  last_length_ = buffer->length();
  return buffer->drop();
}

bool Chunker::writeBytes(const unsigned char* bytes, size_t n) {
  if (fwrite(bytes, n, 1, output_) != 1) return false;
  output_count_ += n;
  output_digest_.add(bytes, n);
  return true;
}

std::string Chunker::kdiagnose(int status) {
  switch (status) {
    case KIPPER::kSuccess:
      return "operation succeeded";
    case KIPPER::kCompressFailed:
      return "compression failed";
    case KIPPER::kUncompressFailed:
      return "uncompression failed";
    case KIPPER::kNoMemory:
      return "out of memory";
    default:
      return "unknown error " + Util::as_string(status);
  }
}

std::string Chunker::getImd5() { return digestHex(&input_digest_); }

std::string Chunker::getOmd5() { return digestHex(&output_digest_); }

std::string Chunker::digestHex(XMD5* digest) {
  std::string hex = digest->getResultHex();
  // The digest of nothing is a digest like any other: an empty plain file
  // must show the same value that kez_md5 and md5sum show for it.
  if (hex.empty()) hex = XMD5::calcHex("");
  return hex;
}

}  // namespace KEZPACK
