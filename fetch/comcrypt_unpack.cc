// COMCRYPT::unpack: a container in memory to its plain bytes.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comcrypt.h"
#include "comcrypt_buffer.h"
#include "rosetta.h"
#include "xmd5.h"

namespace {

// A header's NUL lies at most this many bytes after its "[".
constexpr size_t kLongestHeader = 1000;
// zlib cannot expand data by more than this factor: an announced total
// beyond it cannot be true and must not size the output block.
constexpr unsigned long long kLargestExpansion = 1032;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The index of the NUL that ends a header starting at `start`: within the
// data and at most kLongestHeader bytes after it; 0 when there is none.
size_t headerEnd(const unsigned char* data, size_t n, size_t start) {
  const size_t limit = n - start < kLongestHeader + 1 ? n - start : kLongestHeader + 1;
  const void* nul = memchr(data + start, '\0', limit);
  return nul == nullptr ? 0 : static_cast<const unsigned char*>(nul) - data;
}

// The first bytes of a chunked container: "[", one or two digits, "&".
bool startsLikeHeader(const unsigned char* data, size_t n) {
  if (n < 3 || data[0] != '[' || !isDigit(data[1])) return false;
  if (data[2] == '&') return true;
  return isDigit(data[2]) && n > 3 && data[3] == '&';
}

enum class Reading { kRead, kInvalid, kThrew };

Reading readHeader(const unsigned char* text, size_t length, ROSETTA* tree) {
  tree->clear();
  try {
    const bool read = tree->serializeIn(reinterpret_cast<const char*>(text), length, true);
    return read && tree->isValid() ? Reading::kRead : Reading::kInvalid;
  } catch (const std::string&) {
    tree->clear();
    return Reading::kThrew;
  }
}

bool isFirstHeader(const ROSETTA& tree) {
  return tree.isInt("chunk_part") && tree.isInt("chunk_size_raw") &&
         tree.isInt("chunk_size_pack") && tree.isInt("chunk_count") &&
         tree.isLint("total_size_raw");
}

void addToDigest(XMD5* digest, const unsigned char* bytes, size_t n) {
  // Lengths here are bounded by the chunk sizes and the header limit.
  if (n > 0) digest->addChunk(bytes, static_cast<int>(n));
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
  *outputMd5 = "";
  const size_t size = static_cast<size_t>(n);

  ROSETTA header;
  size_t headerLength = startsLikeHeader(data, size) ? headerEnd(data, size, 0) : 0;
  bool chunked = false;
  if (headerLength > 0) {
    const Reading reading = readHeader(data, headerLength, &header);
    chunked = reading == Reading::kRead && isFirstHeader(header);
    if (reading == Reading::kInvalid) {
      printf("\nPossible (X1) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n");
    } else if (reading == Reading::kThrew) {
      printf("\nPossible (X2) co-incidental rosetta-like \"[n&\" sequence starting unchunked file\n");
    }
  }

  if (!chunked) {
    if (size > static_cast<size_t>(INT_MAX)) return "aes decrypt failure";
    int length = 0;
    const std::string error = unpackChunk(static_cast<int>(size), data, &length, out);
    if (!error.empty()) return error;
    *outLength = length;
    *inputMd5 = hexOrEmpty(data, size);
    *outputMd5 = hexOrEmpty(*out, static_cast<size_t>(length));
    return "";
  }

  const long long total = header.getLintDefault("total_size_raw", -1);
  const int count = header.getIntDefault("chunk_count", -1);
  const size_t step = size / 5 + 100;
  // The announced total sizes the block only as far as the data could
  // hold it.
  const unsigned long long most =
      size > ULLONG_MAX / kLargestExpansion ? ULLONG_MAX : size * kLargestExpansion;
  const unsigned long long believable =
      total < 0 ? 0 : std::min<unsigned long long>(static_cast<unsigned long long>(total), most);
  ComcryptBuffer plain;
  if (!plain.reserve(std::max<size_t>(step, believable + 1000))) return "malloc failure";
  XMD5 inputDigest;
  XMD5 outputDigest;
  addToDigest(&inputDigest, data, headerLength + 1);

  size_t end = 0;
  std::string error;
  for (int i = 0; error.empty(); ++i) {
    int part = -1, raw = -1, pack = -1;
    try {
      part = header.getIntDefault("chunk_part", -1);
      raw = header.getIntDefault("chunk_size_raw", -1);
      pack = header.getIntDefault("chunk_size_pack", -1);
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

    unsigned char* chunk = nullptr;
    int chunkLength = 0;
    if (!(error = unpackChunk(pack, data + bodyStart, &chunkLength, &chunk)).empty()) break;
    addToDigest(&inputDigest, data + bodyStart, static_cast<size_t>(pack));
    addToDigest(&outputDigest, chunk, static_cast<size_t>(chunkLength));
    const size_t length = static_cast<size_t>(chunkLength);
    if (!plain.ensure(plain.used() + length + ComcryptBuffer::kSlack, step)) {
      free(chunk);
      error = "realloc failure, chunk " + std::to_string(i) + "/" + std::to_string(count) +
              ", wanted " + std::to_string(static_cast<int>(plain.wanted()));
      break;
    }
    plain.append(chunk, length);
    free(chunk);

    // The next header starts right after the body.
    headerLength = end < size && data[end] == '[' ? headerEnd(data, size, end) : 0;
    if (headerLength > 0) headerLength -= end;
    if (headerLength == 0 || readHeader(data + end, headerLength, &header) != Reading::kRead ||
        header.isEmpty()) {
      error = "invalid/missing chunk header";
      break;
    }
    addToDigest(&inputDigest, data + end, headerLength + 1);
    if (header.isTime("time_packed")) break;
  }
  if (!error.empty()) return error;

  *inputMd5 = inputDigest.getResultHex();
  *outputMd5 = outputDigest.getResultHex();
  *outLength = static_cast<long long>(plain.used());
  if (!plain.release(out)) return "realloc failure during trim";
  if (total >= 0 && total != *outLength) return "warning : original size mis-match";
  return "";
}
