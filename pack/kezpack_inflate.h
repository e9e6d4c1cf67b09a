// KEZPACK::inflateChunk: zlib decoding of one chunk body in a single pass.
//
// The zlib wrapper decodes a stream again from the start each time its
// output block proves too small, which costs several decodes per chunk of a
// few megabytes; unpacking a large file must cost little more than one
// decode of its bytes. A chunk header says how many bytes its body decodes
// to, so the output block is sized once from that, one byte larger so that
// a body that decodes to more is seen as a mismatch without being decoded
// further. Without a known size the block grows as the stream demands, up
// to the largest chunk the layout can describe.
#pragma once

#include <cstdint>

namespace KEZPACK {

// The layout keeps chunk sizes as signed 32-bit values.
constexpr uint64_t kLargestChunk = 2147483647;

// zlib cannot expand data by more than this factor, so a header that claims
// more plain bytes than its body could ever give is a lie.
constexpr uint64_t kLargestExpansion = 1032;

// Decodes the zlib stream in in[0..n). With expected = UINT64_MAX the size
// is unknown; otherwise expected must be at most kLargestChunk. Returns a
// status code of the zlib wrapper: 1 success (*out is a malloc'd block of
// *outLength bytes for the caller, or null for 0 bytes), 6 a corrupt or
// truncated stream or one too long for a chunk, 7 out of memory. Bytes
// after the end of the stream are ignored, as zlib's one-call form does.
int inflateChunk(const unsigned char* in, uint64_t n, uint64_t expected, unsigned char** out,
                 uint64_t* outLength);

}  // namespace KEZPACK
