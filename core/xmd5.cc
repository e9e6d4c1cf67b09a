/*
 * Computes MD5 for XMD5. compressBlocks runs the four unrolled rounds over whole 64-byte blocks
 * read little-endian from any address. append keeps the message length in bits as two 32-bit words
 * and a partial block in the state's buffer. It completes that block first, compresses every
 * further whole block straight from the caller's bytes and buffers the rest. finish pads the
 * message, appends the length and writes out the state words. The object methods wrap one
 * md5_state_t with a chunk counter that decides whether a result exists. The static one-shot calls
 * run init, append and finish on a local state, and file and stream digests feed an XMD5 through
 * digestStream.
 */
#include "xmd5.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "digest_thread.h"
#include "hex_digits.h"

namespace {

// Message words are little-endian by definition. memcpy compiles to a plain
// load on little-endian hosts and is safe on any alignment, so blocks are
// read straight from the caller's buffer.
inline uint32_t loadLittleEndian(const unsigned char* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
#else
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
#endif
}

inline void storeLittleEndian(unsigned char* bytes, uint32_t word) {
  bytes[0] = static_cast<unsigned char>(word);
  bytes[1] = static_cast<unsigned char>(word >> 8);
  bytes[2] = static_cast<unsigned char>(word >> 16);
  bytes[3] = static_cast<unsigned char>(word >> 24);
}

inline uint32_t rotateLeft(uint32_t value, int bits) {
  // The shifts used below run from 4 to 23, so neither shift here reaches 32.
  return (value << bits) | (value >> (32 - bits));
}

// The four rounds, fully unrolled. The boolean functions are RFC 1321's in
// equivalent forms with shorter dependency chains: F as d ^ (b & (c ^ d));
// G as the sum of its two disjoint halves, so the half without b can be
// computed before b is known; I as c ^ (b | ~d). The message word and the
// constant are added first for the same reason.
#define XMD5_STEP_F(a, b, c, d, k, s, t)             \
  a += words[k] + (t);                               \
  a += (d) ^ ((b) & ((c) ^ (d)));                    \
  a = rotateLeft(a, s) + (b);
#define XMD5_STEP_G(a, b, c, d, k, s, t)             \
  a += words[k] + (t);                               \
  a += ~(d) & (c);                                   \
  a += (d) & (b);                                    \
  a = rotateLeft(a, s) + (b);
#define XMD5_STEP_H(a, b, c, d, k, s, t)             \
  a += words[k] + (t);                               \
  a += (b) ^ (c) ^ (d);                              \
  a = rotateLeft(a, s) + (b);
#define XMD5_STEP_I(a, b, c, d, k, s, t)             \
  a += words[k] + (t);                               \
  a += (c) ^ ((b) | ~(d));                           \
  a = rotateLeft(a, s) + (b);

// Compresses whole 64-byte blocks, keeping the state in locals across
// blocks so that long inputs never go back to memory between them.
void compressBlocks(uint32_t abcd[4], const unsigned char* data, size_t blockCount) {
  // Working copies of the state; with blockCount 0 the loop is skipped and abcd is stored back
  // unchanged.
  uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
  uint32_t words[16];
  for (; blockCount > 0; --blockCount, data += 64) {
    // All sixteen words are loaded up front because rounds two to four read them out of order.
    for (int i = 0; i < 16; ++i) words[i] = loadLittleEndian(data + 4 * i);
    const uint32_t startA = a, startB = b, startC = c, startD = d;

    // Register roles rotate a, d, c, b from step to step, so each register is updated every fourth
    // step.
    XMD5_STEP_F(a, b, c, d, 0, 7, 0xd76aa478)
    XMD5_STEP_F(d, a, b, c, 1, 12, 0xe8c7b756)
    XMD5_STEP_F(c, d, a, b, 2, 17, 0x242070db)
    XMD5_STEP_F(b, c, d, a, 3, 22, 0xc1bdceee)
    XMD5_STEP_F(a, b, c, d, 4, 7, 0xf57c0faf)
    XMD5_STEP_F(d, a, b, c, 5, 12, 0x4787c62a)
    XMD5_STEP_F(c, d, a, b, 6, 17, 0xa8304613)
    XMD5_STEP_F(b, c, d, a, 7, 22, 0xfd469501)
    XMD5_STEP_F(a, b, c, d, 8, 7, 0x698098d8)
    XMD5_STEP_F(d, a, b, c, 9, 12, 0x8b44f7af)
    XMD5_STEP_F(c, d, a, b, 10, 17, 0xffff5bb1)
    XMD5_STEP_F(b, c, d, a, 11, 22, 0x895cd7be)
    XMD5_STEP_F(a, b, c, d, 12, 7, 0x6b901122)
    XMD5_STEP_F(d, a, b, c, 13, 12, 0xfd987193)
    XMD5_STEP_F(c, d, a, b, 14, 17, 0xa679438e)
    XMD5_STEP_F(b, c, d, a, 15, 22, 0x49b40821)

    XMD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562)
    XMD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340)
    XMD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51)
    XMD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
    XMD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d)
    XMD5_STEP_G(d, a, b, c, 10, 9, 0x02441453)
    XMD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681)
    XMD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
    XMD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6)
    XMD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6)
    XMD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87)
    XMD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed)
    XMD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905)
    XMD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8)
    XMD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9)
    XMD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

    XMD5_STEP_H(a, b, c, d, 5, 4, 0xfffa3942)
    XMD5_STEP_H(d, a, b, c, 8, 11, 0x8771f681)
    XMD5_STEP_H(c, d, a, b, 11, 16, 0x6d9d6122)
    XMD5_STEP_H(b, c, d, a, 14, 23, 0xfde5380c)
    XMD5_STEP_H(a, b, c, d, 1, 4, 0xa4beea44)
    XMD5_STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9)
    XMD5_STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60)
    XMD5_STEP_H(b, c, d, a, 10, 23, 0xbebfbc70)
    XMD5_STEP_H(a, b, c, d, 13, 4, 0x289b7ec6)
    XMD5_STEP_H(d, a, b, c, 0, 11, 0xeaa127fa)
    XMD5_STEP_H(c, d, a, b, 3, 16, 0xd4ef3085)
    XMD5_STEP_H(b, c, d, a, 6, 23, 0x04881d05)
    XMD5_STEP_H(a, b, c, d, 9, 4, 0xd9d4d039)
    XMD5_STEP_H(d, a, b, c, 12, 11, 0xe6db99e5)
    XMD5_STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8)
    XMD5_STEP_H(b, c, d, a, 2, 23, 0xc4ac5665)

    XMD5_STEP_I(a, b, c, d, 0, 6, 0xf4292244)
    XMD5_STEP_I(d, a, b, c, 7, 10, 0x432aff97)
    XMD5_STEP_I(c, d, a, b, 14, 15, 0xab9423a7)
    XMD5_STEP_I(b, c, d, a, 5, 21, 0xfc93a039)
    XMD5_STEP_I(a, b, c, d, 12, 6, 0x655b59c3)
    XMD5_STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92)
    XMD5_STEP_I(c, d, a, b, 10, 15, 0xffeff47d)
    XMD5_STEP_I(b, c, d, a, 1, 21, 0x85845dd1)
    XMD5_STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f)
    XMD5_STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0)
    XMD5_STEP_I(c, d, a, b, 6, 15, 0xa3014314)
    XMD5_STEP_I(b, c, d, a, 13, 21, 0x4e0811a1)
    XMD5_STEP_I(a, b, c, d, 4, 6, 0xf7537e82)
    XMD5_STEP_I(d, a, b, c, 11, 10, 0xbd3af235)
    XMD5_STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb)
    XMD5_STEP_I(b, c, d, a, 9, 21, 0xeb86d391)

    a += startA;
    b += startB;
    c += startC;
    d += startD;
  }
  abcd[0] = a;
  abcd[1] = b;
  abcd[2] = c;
  abcd[3] = d;
}

#undef XMD5_STEP_F
#undef XMD5_STEP_G
#undef XMD5_STEP_H
#undef XMD5_STEP_I

}  // namespace

XMD5::XMD5() { reset(); }

XMD5::~XMD5() = default;

void XMD5::init(md5_state_t* state) {
  state->count[0] = state->count[1] = 0;
  state->abcd[0] = 0x67452301;
  state->abcd[1] = 0xefcdab89;
  state->abcd[2] = 0x98badcfe;
  state->abcd[3] = 0x10325476;
}

void XMD5::append(md5_state_t* state, const unsigned char* bytes, int n) {
  if (n <= 0) return;
  const unsigned char* next = bytes;
  size_t left = static_cast<size_t>(n);
  // Bytes already in buf, derived from the count before this call adds to it: after 70 bytes
  // count[0] is 560, 560 >> 3 is 70, and 70 & 63 is 6.
  size_t buffered = (state->count[0] >> 3) & 63;

  // In 32 bits n << 3 drops n's top three bits, which go to the high word as n >> 29: n =
  // 0x20000001 adds 8 low and 1 high.
  const uint32_t addedBits = static_cast<uint32_t>(n) << 3;
  state->count[1] += static_cast<uint32_t>(n) >> 29;
  state->count[0] += addedBits;
  // Unsigned addition wraps, so a sum smaller than what was added means the low word overflowed:
  // 0xfffffff8 + 8 gives 0 and a carry.
  if (state->count[0] < addedBits) state->count[1]++;

  if (buffered > 0) {
    // Just enough to complete the block, or all the input if it cannot: with 6 buffered and 100
    // given, fill is 58.
    size_t fill = buffered + left > 64 ? 64 - buffered : left;
    std::memcpy(state->buf + buffered, next, fill);
    // Still short of a block: the bytes wait in buf and nothing is compressed.
    if (buffered + fill < 64) return;
    compressBlocks(state->abcd, state->buf, 1);
    next += fill;
    left -= fill;
  }

  const size_t wholeBlocks = left / 64;
  compressBlocks(state->abcd, next, wholeBlocks);
  next += wholeBlocks * 64;
  left -= wholeBlocks * 64;

  // The remainder, under 64 bytes, starts at buf[0] because buf is empty by now: either nothing
  // was buffered or the buffered block was just compressed.
  if (left > 0) std::memcpy(state->buf, next, left);
}

void XMD5::process(md5_state_t* state, const unsigned char* block) {
  compressBlocks(state->abcd, block, 1);
}

void XMD5::finish(md5_state_t* state, unsigned char digest[16]) {
  // 0x80 then zeros: the single 1 bit and the zero fill that MD5 padding appends.
  static const unsigned char padding[64] = {0x80};
  unsigned char lengthBytes[8];
  // The length is taken before padding because append adds the padding's own bits to the count.
  storeLittleEndian(lengthBytes, state->count[0]);
  storeLittleEndian(lengthBytes + 4, state->count[1]);

  const size_t buffered = (state->count[0] >> 3) & 63;
  // Leaves room for 8 length bytes: 20 buffered pads 36, 56 pads a full 64 into an extra block, 63
  // pads 57.
  const int padLength = static_cast<int>(buffered < 56 ? 56 - buffered : 120 - buffered);
  append(state, padding, padLength);
  // The length completes the final block, so buf is empty and abcd holds the result.
  append(state, lengthBytes, 8);

  for (int i = 0; i < 4; ++i) storeLittleEndian(digest + 4 * i, state->abcd[i]);
}

void XMD5::reset() {
  chunk_count_ = 0;
  init(&state_);
}

bool XMD5::addChunk(const unsigned char* bytes, int n) {
  if (bytes == nullptr || n < 0) return false;
  // Only "any chunk yet" matters, so the count stops rather than overflows.
  if (chunk_count_ < INT_MAX) chunk_count_++;
  append(&state_, bytes, n);
  return true;
}

void XMD5::add(const void* bytes, size_t n) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    // Each piece fits an int: 2^31 + 5 bytes go as INT_MAX, then 6.
    const int piece = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    addChunk(at, piece);
    at += piece;
    n -= static_cast<size_t>(piece);
  }
}

std::string XMD5::getResultHex() {
  if (chunk_count_ <= 0) return "";
  XMD5_DIGEST result;
  finish(&state_, result.digest);
  digest2hex(&result);
  reset();
  return result.hex;
}

bool XMD5::calc(XMD5_DIGEST* out, const char* bytes, int n) {
  if (out == nullptr || bytes == nullptr || n < 0) return false;
  md5_state_t state;
  init(&state);
  append(&state, reinterpret_cast<const unsigned char*>(bytes), n);
  finish(&state, out->digest);
  return digest2hex(out);
}

bool XMD5::calcSz(XMD5_DIGEST* out, const char* text) {
  if (out == nullptr || text == nullptr) return false;
  const size_t length = std::strlen(text);
  // calc takes an int length, so longer text is refused rather than truncated.
  if (length > static_cast<size_t>(INT_MAX)) return false;
  return calc(out, text, static_cast<int>(length));
}

bool XMD5::digest2hex(XMD5_DIGEST* out) {
  if (out == nullptr) return false;
  for (int i = 0; i < 16; ++i) {
    // Byte i becomes hex[2i] and hex[2i + 1]; 16 bytes fill 32 characters before the NUL.
    hex_digits::put(out->digest[i], hex_digits::kLower, out->hex + 2 * i);
  }
  out->hex[32] = '\0';
  return true;
}

std::string XMD5::calcHex(const char* text) {
  XMD5_DIGEST result;
  if (!calcSz(&result, text)) return "";
  return result.hex;
}

std::string XMD5::calcHex(const unsigned char* bytes, int n) {
  // Unlike calc, a zero length gives the empty text, not the digest of no bytes.
  if (bytes == nullptr || n <= 0) return "";
  XMD5_DIGEST result;
  // With out, bytes and n already checked, calc cannot refuse, so hex is always filled.
  calc(&result, reinterpret_cast<const char*>(bytes), n);
  return result.hex;
}

std::string XMD5::calcFileHex(std::string fileName, long long* byteCount) {
  if (byteCount != nullptr) *byteCount = 0;
  if (fileName.empty()) return "";
  FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) return "";
  std::string digest = calcStreamHex(file, byteCount);
  // Closed here because this function opened it; calcStreamHex leaves its stream open.
  std::fclose(file);
  return digest;
}

std::string XMD5::calcStreamHex(FILE* stream, long long* byteCount) {
  if (byteCount != nullptr) *byteCount = 0;
  if (stream == nullptr) return "";
  XMD5 digest;
  long long total = 0;
  // Anything but reaching the end gives no digest, and the count stays 0 since it is written only
  // after this check.
  if (digestStream(stream, &digest, &total) != FileRead::kEnd) return "";
  if (byteCount != nullptr) *byteCount = total;
  return digest.getResultHex();
}
