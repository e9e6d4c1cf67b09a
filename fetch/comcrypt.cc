// COMCRYPT: construction, chunk size, the debug dump and the body of one
// chunk.
#include "comcrypt.h"

#include <cstdio>
#include <cstdlib>

#include "kipper.h"
#include "xaes.h"

int COMCRYPT::chunk_size_default = 10000000;

COMCRYPT::COMCRYPT(const std::string& hexKey)
    : XERROR("COMCRYPT"), cipher(new XAES(hexKey)), chunk_size(chunk_size_default) {
  if (!cipher->isValid()) setInvalid("XAES creation failure: " + cipher->getLastError());
}

COMCRYPT::~COMCRYPT() { delete cipher; }

bool COMCRYPT::setChunkSize(int size) {
  if (size < 20 || size > 500000000) return false;
  chunk_size = size;
  return true;
}

void COMCRYPT::outputDebugSegment(int n, const unsigned char* bytes) {
  printf("\nDBG: ");
  for (int i = 0; i < n; ++i) printf(" %d", bytes[i]);
  printf("\n");
}

std::string COMCRYPT::refuse(long long n, const unsigned char* data, const std::string* inputMd5,
                             const long long* outLength, unsigned char* const* out,
                             const std::string* outputMd5) const {
  if (!isValid()) return "COMCRYPT object invalid";
  if (n < 0 || data == nullptr || inputMd5 == nullptr || outLength == nullptr || out == nullptr ||
      outputMd5 == nullptr) {
    return "Invalid/NULL pointer arguments";
  }
  return "";
}

std::string COMCRYPT::packChunk(int n, const unsigned char* bytes, int* outLength,
                                unsigned char** out) {
  unsigned char* compressed = nullptr;
  int compressedLength = 0;
  const int status = KIPPER::compress(&compressed, &compressedLength, bytes, n);
  if (status != KIPPER::kSuccess || compressedLength < 0) {
    free(compressed);
    return "failed to compress";
  }
  *out = nullptr;
  const bool ok = cipher->encrypt(out, outLength, compressed, compressedLength);
  free(compressed);
  if (ok && *outLength > 0) return "";
  free(*out);
  *out = nullptr;
  return "aes encrypt failure";
}

std::string COMCRYPT::unpackChunk(int n, const unsigned char* bytes, int* outLength,
                                  unsigned char** out) {
  unsigned char* decrypted = nullptr;
  int decryptedLength = 0;
  if (!cipher->decrypt(&decrypted, &decryptedLength, bytes, n) || decryptedLength < 0) {
    free(decrypted);
    return "aes decrypt failure";
  }
  *out = nullptr;
  const int status = KIPPER::uncompress(out, outLength, decrypted, decryptedLength);
  free(decrypted);
  if (status == KIPPER::kSuccess) return "";
  free(*out);
  *out = nullptr;
  return "error uncompressing, code=" + std::to_string(status);
}
