/*
 * Wraps zlib's one-call compress and uncompress in two layers. The static forms run zlib on caller
 * buffers and hand back a malloc'd block that is trimmed to its exact size. The holder stores a
 * malloc'd copy of bytes that come from a set or a file read. Every get and write passes those
 * bytes through a static form via transformHeld, so the held bytes never change. Each public
 * holder call stores its outcome in status_, and its bool result is isValid() of that status.
 */
#include "kipper.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "file_reader.h"
#include "hex_digits.h"
#include "xbinob.h"
#include "xmd5.h"

namespace {

// First uncompression block size; an input that inflates to at most 16384 bytes is decoded in a
// single pass.
constexpr size_t kFirstCapacity = 16384;
// Growth step once the block passes 1 MiB, and also the point where doubling stops.
constexpr size_t kLinearStep = 1048576;
// Upper limit on any held, produced or read byte count, so every count fits the int lengths of the
// interface.
constexpr size_t kMaxCount = INT_MAX;

// Doubles up to 1 MiB, then adds 1 MiB: 16 KiB, 32 KiB, ... 1 MiB, 2 MiB,
// 3 MiB: the capacity schedule of uncompression.
size_t grow(size_t size) { return size <= kLinearStep ? size * 2 : size + kLinearStep; }

// zlib wants a non-null pointer only when there are bytes; a stand-in keeps
// a null "no bytes" argument away from it all the same.
const unsigned char kNoBytes = 0;
// Passed for in when the caller gives null with n == 0, a case the argument checks let through.
const unsigned char* orNoBytes(const unsigned char* in) { return in == nullptr ? &kNoBytes : in; }

}  // namespace

// Starts with nothing held and status kNotSet, so isValid() is false until a call succeeds.
KIPPER::KIPPER() : status_(kNotSet), held_(nullptr), held_length_(0) {}

KIPPER::~KIPPER() { myFree(&held_); }

// ---- helpers ----

bool KIPPER::myRealloc(unsigned char** block, size_t size) {
  // Callers trim a block to its produced length through this function. A zero length therefore
  // ends as a null block, which is how an empty uncompression comes out null with length 0.
  if (size == 0) {
    // realloc(p, 0) may free and answer null; no bytes is an empty block.
    myFree(block);
    return true;
  }
  unsigned char* grown = static_cast<unsigned char*>(realloc(*block, size));
  // On failure *block still points to the old allocation, so the caller must free it.
  if (grown == nullptr) return false;
  *block = grown;
  return true;
}

void KIPPER::myFree(unsigned char** block) {
  free(*block);
  *block = nullptr;
}

long long KIPPER::myStrlen(const char* text) {
  // Returns -1 for null so that mySetData sees a negative count; its null check runs before the
  // length check, though, so setUData(nullptr) reports kNullSource.
  return text == nullptr ? -1 : static_cast<long long>(strlen(text));
}

long long KIPPER::myFilesize(FILE* f) {
  struct stat info;
  int fd = fileno(f);
  // A stream with no descriptor, such as one from fmemopen, has fileno < 0 and counts as unsized.
  if (fd < 0 || fstat(fd, &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

std::string KIPPER::myHexDump(const unsigned char* bytes, size_t n) {
  std::string dump;
  // Room for three characters per byte, one newline per full row of 26 and a final newline. For 27
  // bytes that is 81 + 1 + 1 = 83, exactly the output length.
  dump.reserve(n * 3 + n / 26 + 1);
  for (size_t i = 0; i < n; ++i) {
    char group[3] = {0, 0, ' '};
    hex_digits::put(bytes[i], hex_digits::kLower, group);
    dump.append(group, 3);
    if ((i + 1) % 26 == 0) dump += '\n';
  }
  // A final newline is added only when the last row is partial, so 26 bytes end with one newline,
  // not two. With n == 0 the result is just "\n".
  if (dump.empty() || dump.back() != '\n') dump += '\n';
  return dump;
}

// ---- static forms ----

int KIPPER::compress(unsigned char** out, int* outLen, const unsigned char* in, int n) {
  if (out == nullptr || outLen == nullptr || (in == nullptr && n != 0)) return kNullSource;
  if (n < 0) return kBadLength;
  size_t length = static_cast<size_t>(n);
  // Never below zlib's own bound, so that no input is refused for space.
  uLong capacity = std::max<uLong>(length + 5 * (length / 6144) + 11, compressBound(length));
  unsigned char* block = static_cast<unsigned char*>(malloc(capacity));
  if (block == nullptr) return kNoMemory;
  uLongf written = capacity;
  // A compressed length past INT_MAX cannot be reported through outLen, so it counts as a failure.
  if (::compress(block, &written, orNoBytes(in), length) != Z_OK || written > kMaxCount) {
    free(block);
    return kCompressFailed;
  }
  // Shrinks the block to the bytes actually written.
  if (!myRealloc(&block, written)) {
    free(block);
    return kNoMemory;
  }
  *out = block;
  *outLen = static_cast<int>(written);
  return kSuccess;
}

// The whole input is decoded again with a larger block until it fits; the
// block never grows past what an int can count.
int KIPPER::uncompress(unsigned char** out, int* outLen, const unsigned char* in, int n) {
  if (out == nullptr || outLen == nullptr || (in == nullptr && n != 0)) return kNullSource;
  if (n < 0) return kBadLength;
  size_t capacity = kFirstCapacity;
  unsigned char* block = nullptr;
  for (;;) {
    if (!myRealloc(&block, capacity)) {
      free(block);
      return kNoMemory;
    }
    uLongf written = capacity;
    // Every retry decodes the input again from its start into the larger block.
    int result = ::uncompress(block, &written, orNoBytes(in), static_cast<uLong>(n));
    if (result == Z_OK) {
      if (!myRealloc(&block, written)) {
        free(block);
        return kNoMemory;
      }
      *out = block;
      *outLen = static_cast<int>(written);
      return kSuccess;
    }
    // Only Z_BUF_ERROR, meaning the output did not fit, earns a retry, and none is made once the
    // block reaches INT_MAX. Z_DATA_ERROR and the other errors fail at once.
    if (result != Z_BUF_ERROR || capacity >= kMaxCount) {
      free(block);
      return kUncompressFailed;
    }
    // For example, 5,000,000 output bytes take 16K, 32K, ... 1M, 2M, 3M, 4M, and then a 5 MiB
    // block, which is eleven attempts.
    capacity = std::min(grow(capacity), kMaxCount);
  }
}

int KIPPER::compress(XBINOB* out, const XBINOB* in) {
  if (out == nullptr || in == nullptr || !in->isValid()) return kNullSource;
  unsigned char* block = nullptr;
  int length = 0;
  int status = compress(&block, &length, in->data(), in->size());
  // out changes only on success, so a failure leaves its former contents in place.
  if (status == kSuccess) out->acquire(length, block);
  return status;
}

int KIPPER::uncompress(XBINOB* out, const XBINOB* in) {
  if (out == nullptr || in == nullptr || !in->isValid()) return kNullSource;
  unsigned char* block = nullptr;
  int length = 0;
  int status = uncompress(&block, &length, in->data(), in->size());
  if (status == kSuccess) out->acquire(length, block);
  return status;
}

// ---- set ----

bool KIPPER::mySetData(const unsigned char* bytes, long long n) {
  if (bytes == nullptr) {
    status_ = kNullSource;
  } else if (n <= 0 || n > static_cast<long long>(kMaxCount)) {
    status_ = kBadLength;
  } else {
    // The old bytes are released only after the arguments pass, so a refused set keeps what was
    // held. A failed malloc leaves the holder empty.
    myFree(&held_);
    held_length_ = 0;
    held_ = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
    if (held_ == nullptr) {
      status_ = kNoMemory;
    } else {
      memcpy(held_, bytes, static_cast<size_t>(n));
      // Setting a holder to zero bytes always fails, but a file read may still leave zero held.
      held_length_ = static_cast<uint64_t>(n);
      status_ = kSuccess;
    }
  }
  return isValid();
}

bool KIPPER::setUData(const unsigned char* bytes, int n) { return mySetData(bytes, n); }

bool KIPPER::setUData(const char* text) {
  long long length = myStrlen(text);
  return mySetData(reinterpret_cast<const unsigned char*>(text), length + 1);
}

bool KIPPER::setUData(const std::string& text) {
  return mySetData(reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<long long>(text.size()));
}

bool KIPPER::setUData(const std::vector<unsigned char>& bytes) {
  return mySetData(bytes.data(), static_cast<long long>(bytes.size()));
}

// ---- get ----

bool KIPPER::transformHeld(Transform transform, unsigned char** out, int* outLen) {
  unsigned char* block = nullptr;
  int length = 0;
  // held_length_ never exceeds INT_MAX, so the cast is exact. With nothing held, held_ is null
  // with length 0, and the static form accepts that.
  status_ = transform(&block, &length, held_, static_cast<int>(held_length_));
  if (status_ == kSuccess) {
    // A missing output is detected only after the transform has run, so the block produced is
    // freed and the status becomes kNullSource.
    if (out == nullptr || outLen == nullptr) {
      free(block);
      status_ = kNullSource;
      return false;
    }
    *out = block;
    *outLen = length;
  }
  return isValid();
}

bool KIPPER::transformHeld(Transform transform, char** out) {
  if (out == nullptr) {
    status_ = kNullSource;
    return false;
  }
  unsigned char* block = nullptr;
  int length = 0;
  if (!transformHeld(transform, &block, &length)) return false;
  // Grows the block by one byte for the terminating NUL. An empty result comes back as a null
  // block, and realloc then makes a one-byte block that holds "".
  if (!myRealloc(&block, static_cast<size_t>(length) + 1)) {
    free(block);
    status_ = kNoMemory;
    return false;
  }
  block[length] = 0;
  *out = reinterpret_cast<char*>(block);
  return true;
}

bool KIPPER::getCData(unsigned char** out, int* outLen) {
  return transformHeld(&KIPPER::compress, out, outLen);
}

bool KIPPER::getUData(unsigned char** out, int* outLen) {
  return transformHeld(&KIPPER::uncompress, out, outLen);
}

bool KIPPER::getCData(char** out) { return transformHeld(&KIPPER::compress, out); }

bool KIPPER::getUData(char** out) { return transformHeld(&KIPPER::uncompress, out); }

namespace {

// Copies a handed-out block into the caller's container and frees it; the
// container changes only on success.
template <typename Container>
bool intoContainer(KIPPER* holder, bool uncompressing, Container* out) {
  unsigned char* block = nullptr;
  int length = 0;
  // On failure block stays null, so the free below is harmless and out stays untouched. On an
  // empty success, assign(null, null) clears out.
  bool done = uncompressing ? holder->getUData(&block, &length) : holder->getCData(&block, &length);
  if (done) out->assign(block, block + length);
  free(block);
  return done;
}

}  // namespace

bool KIPPER::getCData(std::string* out) {
  // finish records kNullSource and returns false before any work is done.
  return out == nullptr ? finish(kNullSource) : intoContainer(this, false, out);
}

bool KIPPER::getUData(std::string* out) {
  return out == nullptr ? finish(kNullSource) : intoContainer(this, true, out);
}

bool KIPPER::getCData(std::vector<unsigned char>* out) {
  return out == nullptr ? finish(kNullSource) : intoContainer(this, false, out);
}

bool KIPPER::getUData(std::vector<unsigned char>* out) {
  return out == nullptr ? finish(kNullSource) : intoContainer(this, true, out);
}

// ---- write ----

int KIPPER::myWriteFile(FILE* f, const unsigned char* bytes, long long n) {
  if (f == nullptr) return kFileError;
  if (n == 0) return kSuccess;
  if (n < 0) return kNegativeWrite;
  long long remaining = n;
  while (remaining > 0) {
    size_t wrote = fwrite(bytes + (n - remaining), 1, static_cast<size_t>(remaining), f);
    // A zero-byte fwrite counts as an error even when ferror is clear, so the loop cannot spin
    // forever.
    if (ferror(f) || wrote == 0) return kFileError;
    remaining -= static_cast<long long>(wrote);
  }
  return remaining == 0 ? kSuccess : kNegativeWrite;
}

bool KIPPER::writeTransformed(Transform transform, FILE* f) {
  unsigned char* block = nullptr;
  int length = 0;
  if (!transformHeld(transform, &block, &length)) return false;
  // myWriteFile reports a null stream as kFileError after the work has succeeded.
  status_ = myWriteFile(f, block, length);
  free(block);
  return isValid();
}

bool KIPPER::writeTransformed(Transform transform, const std::string& path, bool binary) {
  unsigned char* block = nullptr;
  int length = 0;
  // The result is built before fopen, so a failed transform never truncates an existing file.
  if (!transformHeld(transform, &block, &length)) return false;
  FILE* f = fopen(path.c_str(), binary ? "wb" : "w");
  if (f == nullptr) {
    free(block);
    status_ = kFileError;
    return false;
  }
  status_ = myWriteFile(f, block, length);
  free(block);
  // A failing close replaces only a success. Buffered bytes that cannot be flushed, as with
  // /dev/full, are caught here.
  if (fclose(f) != 0 && status_ == kSuccess) status_ = kFileError;
  return isValid();
}

bool KIPPER::writeCFile(FILE* f) { return writeTransformed(&KIPPER::compress, f); }

bool KIPPER::writeUFile(FILE* f) { return writeTransformed(&KIPPER::uncompress, f); }

bool KIPPER::writeCFile(const std::string& path, bool binary) {
  return writeTransformed(&KIPPER::compress, path, binary);
}

bool KIPPER::writeUFile(const std::string& path, bool binary) {
  return writeTransformed(&KIPPER::uncompress, path, binary);
}

// ---- read ----

bool KIPPER::myReadFile(FILE* f) {
  // The holder is emptied first, so every failure path below leaves nothing held.
  myFree(&held_);
  held_length_ = 0;
  if (f == nullptr) return finish(kFileError);
  long long size = myFilesize(f);
  // The fstat size is used only as a check. It refuses unsized streams and files over INT_MAX
  // before anything is read.
  if (size < 0 || size > static_cast<long long>(kMaxCount)) return finish(kFileError);

  unsigned char* block = nullptr;
  size_t have = 0;
  // kMaxCount bounds the bytes taken.
  switch (readWhole(f, kMaxCount, &block, &have)) {
    case FileRead::kEnd:
      if (have == 0) {
        // No bytes is no block.
        free(block);
        block = nullptr;
      }
      held_ = block;
      held_length_ = have;
      return finish(kSuccess);
    case FileRead::kNoMemory:
      return finish(kNoMemory);
    default:
      // A read error, or more bytes than a count can carry.
      return finish(kFileError);
  }
}

bool KIPPER::readUFile(FILE* f) { return myReadFile(f); }

bool KIPPER::readUFile(const std::string& path, bool binary) {
  FILE* f = fopen(path.c_str(), binary ? "rb" : "r");
  // myReadFile(nullptr) empties the holder and records kFileError, the same as any other read
  // failure.
  if (f == nullptr) return myReadFile(nullptr);
  bool done = myReadFile(f);
  // A close error after a good read discards the bytes just read.
  if (fclose(f) != 0 && done) {
    myFree(&held_);
    held_length_ = 0;
    return finish(kFileError);
  }
  return done;
}

// ---- views ----

std::string KIPPER::getDigest() const {
  if (held_ == nullptr) return "(null)";
  XMD5_DIGEST digest;
  // A failed digest calculation gives the same "(null)" as an empty holder.
  if (!XMD5::calc(&digest, reinterpret_cast<const char*>(held_), static_cast<int>(held_length_))) {
    return "(null)";
  }
  return digest.hex;
}

std::string KIPPER::getDump() const {
  if (held_ == nullptr) return "(null)";
  return myHexDump(held_, static_cast<size_t>(held_length_));
}
