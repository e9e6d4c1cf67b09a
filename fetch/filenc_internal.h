// Pieces of FILER_ENC shared by its source files and reached by its tests.
#pragma once

#include <string>

class XBINOB;

namespace FILER_ENC_INTERNAL {

// Hands a container function's output block of `length` bytes to *out when
// the length fits a binary object; otherwise frees the block and returns
// overflowText. The block is the caller's until this call and never after.
std::string adoptOutput(unsigned char* block, long long length, XBINOB* out,
                        const char* overflowText);

}  // namespace FILER_ENC_INTERNAL
