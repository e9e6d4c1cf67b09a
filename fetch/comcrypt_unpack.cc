// COMCRYPT::unpack: a container in memory to its plain bytes.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunk_layout.h"
#include "comcrypt.h"
#include "digest_thread.h"
#include "growing_block.h"
#include "kipper.h"
#include "rosetta.h"
#include "xmd5.h"

namespace {

// zlib cannot expand data by more than this factor: an announced total
// beyond it cannot be true and must not size the output block.
constexpr unsigned long long kLargestExpansion = 1032;
// The whole came out, but not of the size the first header announced.
const char kSizeWarning[] = "warning : original size mis-match";
// No limit of the caller's: only each chunk's own size bounds it.
constexpr uint64_t kNoLimit = UINT64_MAX;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The index of the NUL that ends a header starting at `start`: within the
// data and at most COMCRYPT::kLongestHeader bytes after it; 0 when there is
// none.
size_t headerEnd(const unsigned char* data, size_t n, size_t start) {
  const size_t limit = std::min(n - start, COMCRYPT::kLongestHeader + 1);
  const void* nul = memchr(data + start, '\0', limit);
  return nul == nullptr ? 0 : static_cast<const unsigned char*>(nul) - data;
}

// The first bytes of a chunked container: "[", one or two digits, "&".
bool startsLikeHeader(const unsigned char* data, size_t n) {
  if (n < 3 || data[0] != '[' || !isDigit(data[1])) return false;
  if (data[2] == '&') return true;
  return isDigit(data[2]) && n > 3 && data[3] == '&';
}

// The tree of a header text; after a tree exception it is empty.
CHUNK_HEADER::Reading readHeader(const unsigned char* text, size_t length, ROSETTA* tree) {
  tree->clear();
  return CHUNK_HEADER::parse(reinterpret_cast<const char*>(text), length, tree);
}

// The first header of a chunked container holds the layout's members with
// their types.
bool isFirstHeader(const ROSETTA& tree) {
  const CHUNK_HEADER header = CHUNK_HEADER::read(tree);
  return header.has_chunk_part && header.has_chunk_size_raw && header.has_chunk_size_pack &&
         header.has_chunk_count && header.has_total_size_raw;
}

std::string hexOrEmpty(const unsigned char* bytes, size_t n) {
  return n == 0 || n > static_cast<size_t>(INT_MAX) ? std::string()
                                                     : XMD5::calcHex(bytes, static_cast<int>(n));
}

}  // namespace

std::string COMCRYPT::unpack(long long n, const unsigned char* data, std::string* inputMd5,
                             long long* outLength, unsigned char** out, std::string* outputMd5) {
  const std::string refusal = refuse(n, data, inputMd5, outLength, out, outputMd5);
  if (!refusal.empty()) return refusal;
  *outLength = -1;
  *out = nullptr;
  GrowingBlock plain;
  bool chunked = false;
  bool sizeWarned = false;
  const std::string error =
      unpackInto(n, data, inputMd5, &plain, outputMd5, kNoLimit, &chunked, &sizeWarned);
  if (!error.empty() && !sizeWarned) return error;
  *outLength = static_cast<long long>(plain.used());
  if (!plain.release(out)) return chunked ? "realloc failure during trim" : "error uncompressing, code=7";
  return error;
}

std::string COMCRYPT::unpack(long long n, const unsigned char* data, std::string* inputMd5,
                             GrowingBlock* plain, std::string* outputMd5,
                             uint64_t plainLimit) {
  long long length = 0;
  unsigned char* unused = nullptr;
  const std::string refusal = refuse(n, data, inputMd5, &length, &unused, outputMd5);
  if (!refusal.empty()) return refusal;
  if (plain == nullptr) return "Invalid/NULL pointer arguments";
  bool chunked = false;
  bool sizeWarned = false;
  return unpackInto(n, data, inputMd5, plain, outputMd5, plainLimit, &chunked, &sizeWarned);
}

std::string COMCRYPT::unpackInto(long long n, const unsigned char* data, std::string* inputMd5,
                                 GrowingBlock* plain, std::string* outputMd5,
                                 uint64_t plainLimit, bool* chunkedOut, bool* sizeWarned) {
  *sizeWarned = false;
  plain->reset();
  *outputMd5 = "";
  const size_t size = static_cast<size_t>(n);
  CHUNK_DECODER decoder;

  ROSETTA header;
  size_t headerLength = startsLikeHeader(data, size) ? headerEnd(data, size, 0) : 0;
  bool chunked = false;
  if (headerLength > 0) {
    const CHUNK_HEADER::Reading reading = readHeader(data, headerLength, &header);
    chunked = reading == CHUNK_HEADER::kRead && isFirstHeader(header);
    if (reading == CHUNK_HEADER::kRefused) {
      printf("\nPossible (X1) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n");
    } else if (reading == CHUNK_HEADER::kThrew) {
      printf("\nPossible (X2) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n");
    }
  }
  *chunkedOut = chunked;

  if (!chunked) {
    if (size > static_cast<size_t>(INT_MAX)) return "aes decrypt failure";
    // No blob decodes to more than a chunk can say it holds; short of that,
    // the first byte past the caller's limit ends it.
    const uint64_t largest = static_cast<uint64_t>(CHUNK_HEADER::kLargestSize);
    const bool callerLimits = plainLimit < largest;
    const uint64_t blobLimit = callerLimits ? plainLimit + 1 : largest;
    bool pastLimit = false;
    const std::string error = decodeBlob(&decoder, size, data, blobLimit, plain, &pastLimit);
    if (!error.empty()) return error;
    if (pastLimit && !callerLimits) {
      return "error uncompressing, code=" + std::to_string(KIPPER::kUncompressFailed);
    }
    *inputMd5 = hexOrEmpty(data, size);
    *outputMd5 = hexOrEmpty(plain->data(), plain->used());
    return "";
  }

  const long long total = header.getLintDefault(CHUNK_HEADER::kTotalSizeRaw, -1);
  const int count = header.getIntDefault(CHUNK_HEADER::kChunkCount, -1);
  const size_t step = size / 5 + 100;
  // The announced total sizes the block only as far as the data could
  // hold it.
  const unsigned long long most =
      size > ULLONG_MAX / kLargestExpansion ? ULLONG_MAX : size * kLargestExpansion;
  const unsigned long long believable = std::min<unsigned long long>(
      total < 0 ? 0 : std::min<unsigned long long>(static_cast<unsigned long long>(total), most),
      plainLimit);
  if (!plain->reserve(std::max<size_t>(step, believable + 1000), step)) return "malloc failure";
  // The container's bytes, headers and bodies from the first byte on, are
  // digested on a thread of their own while the bodies are decoded; the
  // plain bytes are digested as they are made.
  DIGEST_THREAD inputDigest;
  inputDigest.start();
  size_t inputLent = 0;  // bytes of data handed to inputDigest
  const auto lendInputTo = [&](size_t end) {
    inputDigest.lend(data + inputLent, end - inputLent, nullptr);
    inputLent = end;
  };
  XMD5 outputDigest;
  plain->digestInto(&outputDigest);
  // However the loop ends, the buffer digests no more into outputDigest.
  const struct DigestEnd {
    GrowingBlock* buffer;
    ~DigestEnd() { buffer->digestInto(nullptr); }
  } digestEnd{plain};
  lendInputTo(headerLength + 1);

  size_t end = 0;
  std::string error;
  bool overflowed = false;  // a chunk went on past its own raw size
  for (int i = 0; error.empty(); ++i) {
    int part = -1, raw = -1, pack = -1;
    try {
      part = header.getIntDefault(CHUNK_HEADER::kChunkPart, -1);
      raw = header.getIntDefault(CHUNK_HEADER::kChunkSizeRaw, -1);
      pack = header.getIntDefault(CHUNK_HEADER::kChunkSizePack, -1);
    } catch (const std::string&) {
      error = "invalid/missing chunk header";
      break;
    }
    if (part != i) {
      error = "chunk_part mis-match, expected " + std::to_string(i) + ", found " +
              std::to_string(part) + " for";
    } else if (raw < 0) {
      error = "chunk_size_raw invalid/missing";
    } else if (pack < 0) {
      error = "chunk_size_pack invalid/missing";
    }
    if (!error.empty()) break;
    const size_t bodyStart = end + headerLength + 1;
    if (static_cast<size_t>(pack) > size - bodyStart) {
      error = "header implies truncation";
      break;
    }
    end = bodyStart + static_cast<size_t>(pack);
    lendInputTo(end);

    // Each body goes straight into the output, growing it as it comes, up
    // to the size its header announced, or to the first byte past the
    // caller's limit, whichever comes first.
    const uint64_t toLimit = plainLimit - plain->used();
    const uint64_t toFirstBeyond = toLimit == kNoLimit ? toLimit : toLimit + 1;
    const bool ownSizeFirst = static_cast<uint64_t>(raw) <= toFirstBeyond;
    bool pastLimit = false;
    error = decodeBody(&decoder, static_cast<size_t>(pack), data + bodyStart,
                       ownSizeFirst ? static_cast<uint64_t>(raw) : toFirstBeyond, plain,
                       &pastLimit);
    if (!error.empty() && plain->refused()) {
      error = "realloc failure, chunk " + std::to_string(i) + "/" + std::to_string(count) +
              ", wanted " + std::to_string(static_cast<int>(plain->wanted()));
    }
    if (!error.empty()) break;
    // A chunk larger than its own header said makes the whole a size other
    // than announced; past the caller's limit, the caller refuses the size.
    // Either way nothing more is decoded.
    if (pastLimit && ownSizeFirst) {
      overflowed = true;
      break;
    }
    if (plain->used() > plainLimit) break;

    // The next header starts right after the body.
    headerLength = end < size && data[end] == '[' ? headerEnd(data, size, end) : 0;
    if (headerLength > 0) headerLength -= end;
    if (headerLength == 0 ||
        readHeader(data + end, headerLength, &header) != CHUNK_HEADER::kRead ||
        header.isEmpty()) {
      error = "invalid/missing chunk header";
      break;
    }
    lendInputTo(end + headerLength + 1);
    if (CHUNK_HEADER::read(header).has_time_packed) break;
  }
  if (!error.empty()) return error;

  plain->settleDigest();
  *inputMd5 = inputDigest.finish().getResultHex();
  *outputMd5 = outputDigest.getResultHex();
  *sizeWarned =
      overflowed || (total >= 0 && static_cast<unsigned long long>(total) != plain->used());
  return *sizeWarned ? kSizeWarning : "";
}
