// FILER_ENC: packing and unpacking under a file's password, between
// buffers and between binary objects.
#include <climits>
#include <cstdlib>

#include "comcrypt.h"
#include "filenc.h"
#include "filenc_internal.h"
#include "xbinob.h"

namespace {

// COMCRYPT::pack or COMCRYPT::unpack, which take the same arguments.
using ContainerStep = std::string (COMCRYPT::*)(long long, const unsigned char*, std::string*,
                                                long long*, unsigned char**, std::string*);

struct Direction {
  ContainerStep step;
  const char* failure;   // put before the container's error text
  const char* overflow;  // the output is too long for a binary object
};

const Direction kPacking = {&COMCRYPT::pack, "comcrypt pack failure: ",
                            "possible cenc_size overflow prior to xbinob acquire"};
const Direction kUnpacking = {&COMCRYPT::unpack, "comcrypt unpack failure: ",
                              "raw_size overflow prior to xbinob acquire"};

// Stands for the bytes of an empty binary object, which has none to point
// at: the container refuses a null input but packs 0 bytes.
const unsigned char kNoBytes = 0;

std::string run(const Direction& direction, const std::string& name, unsigned char** out,
                long long* outLength, std::string* outMd5, const unsigned char* in,
                long long inLength, std::string* inMd5) {
  // A null out pointer is left to the container, which refuses it.
  if (outLength != nullptr) *outLength = -1;
  if (out != nullptr) *out = nullptr;
  SECRET_TEXT password = FILER_ENC::getEncPW(name);
  COMCRYPT box(password.text());
  // The cipher holds its key schedule now; the text is no longer needed.
  password.clear();
  if (!box.isValid()) return "comcrypt creation failure";
  const std::string error = (box.*direction.step)(inLength, in, inMd5, outLength, out, outMd5);
  return error.empty() ? error : direction.failure + error;
}

std::string runObjects(const Direction& direction, const std::string& name, XBINOB* out,
                       std::string* outMd5, const XBINOB* in, std::string* inMd5) {
  const unsigned char* bytes = nullptr;
  long long length = 0;
  if (in != nullptr) {
    bytes = in->data() != nullptr ? in->data() : &kNoBytes;
    length = in->size();
  }
  unsigned char* block = nullptr;
  long long blockLength = -1;
  const std::string error = run(direction, name, out != nullptr ? &block : nullptr, &blockLength,
                                outMd5, bytes, length, inMd5);
  if (!error.empty()) {
    // A warning may come with the bytes; the object takes nothing then.
    free(block);
    return error;
  }
  return FILER_ENC_INTERNAL::adoptOutput(block, blockLength, out, direction.overflow);
}

}  // namespace

namespace FILER_ENC_INTERNAL {

std::string adoptOutput(unsigned char* block, long long length, XBINOB* out,
                        const char* overflowText) {
  if (length < 0 || length > INT_MAX) {
    free(block);
    return overflowText;
  }
  out->acquire(static_cast<int>(length), block);
  return "";
}

}  // namespace FILER_ENC_INTERNAL

std::string FILER_ENC::comcrypt(const std::string& name, unsigned char** out, long long* outLength,
                                std::string* outMd5, const unsigned char* in, long long inLength,
                                std::string* inMd5) {
  return run(kPacking, name, out, outLength, outMd5, in, inLength, inMd5);
}

std::string FILER_ENC::comcrypt(const std::string& name, XBINOB* out, std::string* outMd5,
                                const XBINOB* in, std::string* inMd5) {
  return runObjects(kPacking, name, out, outMd5, in, inMd5);
}

std::string FILER_ENC::uncomcrypt(const std::string& name, unsigned char** out,
                                  long long* outLength, std::string* outMd5,
                                  const unsigned char* in, long long inLength,
                                  std::string* inMd5) {
  return run(kUnpacking, name, out, outLength, outMd5, in, inLength, inMd5);
}

std::string FILER_ENC::uncomcrypt(const std::string& name, XBINOB* out, std::string* outMd5,
                                  const XBINOB* in, std::string* inMd5) {
  return runObjects(kUnpacking, name, out, outMd5, in, inMd5);
}
