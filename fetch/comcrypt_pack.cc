// COMCRYPT::pack: plain bytes in memory to a container.
#include <climits>
#include <cstdlib>
#include <memory>

#include "chunk_layout.h"
#include "comcrypt.h"
#include "growing_block.h"
#include "rosetta.h"
#include "xmd5.h"
#include "xtime.h"

namespace {

// Room kept free for a header, its NUL and the terminal header.
constexpr size_t kHeaderRoom = 2005;

}  // namespace

// Packs n plain bytes. refuse() checks the arguments first, then each output gets an error value,
// so a later failure leaves "ERROR" digests, length -1 and no buffer. Input that fits one chunk
// becomes a single body with no header. Larger input becomes NUL-terminated headers, each followed
// by its body, then a terminal header.
std::string COMCRYPT::pack(long long n, const unsigned char* data, std::string* inputMd5,
                           long long* outLength, unsigned char** out, std::string* outputMd5) {
  const std::string refusal = refuse(n, data, inputMd5, outLength, out, outputMd5);
  if (!refusal.empty()) return refusal;
  *inputMd5 = "ERROR";
  *outputMd5 = "ERROR";
  *outLength = -1;
  *out = nullptr;
  const unsigned long long size = static_cast<unsigned long long>(n);
  const unsigned long long chunkSize = static_cast<unsigned long long>(chunk_size);
  // Rounds up: 50 bytes in chunks of 20 give 3 chunks, the last holding 10. Zero bytes give 0
  // chunks and take the single-body path.
  const unsigned long long chunks = (size + chunkSize - 1) / chunkSize;

  if (chunks <= 1) {
    int length = 0;
    const std::string error = packChunk(static_cast<int>(size), data, &length, out);
    if (!error.empty()) return error;
    *outLength = length;
    *outputMd5 = XMD5::calcHex(*out, length);
    *inputMd5 = size == 0 ? std::string() : XMD5::calcHex(data, static_cast<int>(size));
    return "";
  }
  // The loop counter and the header's chunk count are ints.
  if (chunks > static_cast<unsigned long long>(INT_MAX)) return "non-positive chunk_size";

  // A fifth of the input plus 100, so 5000 bytes give 1100, passed to reserve as both arguments.
  const size_t step = static_cast<size_t>(size / 5 + 100);
  GrowingBlock packed;
  if (!packed.reserve(step, step)) return "malloc failure";
  XMD5 inputDigest;
  XMD5 outputDigest;
  unsigned long long taken = 0;
  CHUNK_ENCODER encoder;
  for (int k = 0; k < static_cast<int>(chunks); ++k) {
    const unsigned long long left = size - taken;
    // Every chunk is full except the last, which takes the remainder.
    const int plainLength = static_cast<int>(left < chunkSize ? left : chunkSize);
    if (plainLength <= 0) return "non-positive chunk_size";
    inputDigest.add(data + taken, static_cast<size_t>(plainLength));
    unsigned char* body = nullptr;
    int bodyLength = 0;
    std::string error = encodeBody(&encoder, plainLength, data + taken, &bodyLength, &body);
    if (!error.empty()) return error + " during chunking";
    // Frees the body on every exit from this iteration, including the early returns.
    std::unique_ptr<unsigned char, decltype(&free)> owned(body, &free);
    // Room for this body plus a header, so both appends below fit.
    if (!packed.ensure(packed.used() + static_cast<size_t>(bodyLength) + kHeaderRoom)) {
      return "realloc failure";
    }
    const std::string text =
        CHUNK_HEADER::chunkTree(k, plainLength, bodyLength, static_cast<int>(chunks), n)
            .serializeOut();
    if (text.size() > kLongestHeader) return "chunk serialization too-long";
    // The size plus one keeps each header's NUL. The output digest takes the same bytes in the
    // same order as the buffer.
    packed.append(text.c_str(), text.size() + 1);
    packed.append(body, static_cast<size_t>(bodyLength));
    outputDigest.add(text.c_str(), text.size() + 1);
    outputDigest.add(body, static_cast<size_t>(bodyLength));
    taken += static_cast<unsigned long long>(plainLength);
  }

  const std::string text = CHUNK_HEADER::terminalTree(XTIME()).serializeOut();
  if (text.size() > kLongestHeader) return "terminal serialization too-long";
  packed.append(text.c_str(), text.size() + 1);
  outputDigest.add(text.c_str(), text.size() + 1);
  *inputMd5 = inputDigest.getResultHex();
  *outputMd5 = outputDigest.getResultHex();
  *outLength = static_cast<long long>(packed.used());
  if (!packed.release(out)) return "realloc failure during trim";
  return "";
}
