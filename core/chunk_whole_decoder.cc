#include "chunk_whole_decoder.h"

#include <libdeflate.h>

#include <climits>
#include <cstdlib>

#include "xaes_decryption.h"

CHUNK_WHOLE_DECODER::~CHUNK_WHOLE_DECODER() {
  if (inflater_ != nullptr) libdeflate_free_decompressor(inflater_);
  std::free(stream_);
}

bool CHUNK_WHOLE_DECODER::reserve(size_t bodySize) {
  const size_t wanted = bodySize + XAES_DECRYPTION::kExtraOutput;
  if (wanted > capacity_) {
    std::free(stream_);
    stream_ = static_cast<unsigned char*>(std::malloc(wanted));
    capacity_ = stream_ != nullptr ? wanted : 0;
    if (stream_ == nullptr) return false;
  }
  return inflater_ != nullptr || (inflater_ = libdeflate_alloc_decompressor()) != nullptr;
}

bool CHUNK_WHOLE_DECODER::decode(XAES* cipher, const unsigned char* body, size_t n,
                                 unsigned char* out, size_t plainSize) {
  // A blob holds its stream after the vector; a stream has at least its
  // two header bytes and its four checksum bytes.
  if (n < XAES::kBlockSize + 6 || n > static_cast<size_t>(INT_MAX) || plainSize == 0) return false;
  if (!reserve(n)) return false;
  XAES_DECRYPTION decryption;
  size_t streamLength = 0;
  if (!decryption.start(cipher, n) || !decryption.update(body, n, stream_, &streamLength) ||
      decryption.remaining() != 0) {
    return false;
  }
  // CMF 0x78: deflate with a 32 KiB window; FLG without a preset dictionary.
  if (streamLength < 6 || stream_[0] != 0x78 || (stream_[1] & 0x20) != 0) return false;
  size_t consumed = 0;
  size_t produced = 0;
  // Bytes after the stream are allowed, as zlib's one-call form allows them.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater_, stream_, streamLength, out, plainSize, &consumed, &produced);
  return result == LIBDEFLATE_SUCCESS && produced == plainSize;
}
