// XAES: AES-256 encryption of byte buffers into the XAES blob, the one
// encrypted layout that packed files, download payloads and the repository
// protocol store or exchange.
//
// Blob of an n-byte plaintext, always n + 16 bytes (V is the 16-byte
// initialisation vector, E/D one AES-256 block encryption/decryption):
//   n = 0        E(V)
//   n = 1..15    V[0..n), then E(V[n..16) || P[i] ^ V[i] for i < n)
//   n >= 16      V, then CBC ciphertext; a partial last block is handled by
//                ciphertext stealing with the last two blocks swapped (CS2),
//                so there is no padding and no length field.
//
// The object is made from a 64-hex-digit key and keeps only OpenSSL cipher
// contexts built from it (the key bytes are wiped as soon as the contexts
// hold their schedules; the contexts wipe theirs when freed). A bad key is
// an error; every per-call failure is a caveat and leaves the object valid.
// Every buffer handed out through an output pointer, and every text returned
// as char*, is malloc'd and belongs to the caller, who releases it with free().
//
// XAES_DECRYPTION (xaes_decryption.h) decrypts one blob given in pieces,
// for blobs too large to hold whole.
//
// Initialisation vectors come from the operating system's secure random
// source, so blobs under one key never share a vector by construction of a
// generator. XAES::iv, when set through setInitVect, fixes the vector for
// every object in the process (tests only: it makes blobs reproducible).
#pragma once

#include <cstdio>
#include <openssl/types.h>
#include <string>

#include "xerror.h"

class XBINOB;

class XAES : public XERROR {
 public:
  static constexpr int kBlockSize = 16;

  explicit XAES(const std::string& hexKey);
  ~XAES() override;
  XAES(const XAES&) = delete;
  XAES& operator=(const XAES&) = delete;

  // Builds the cipher contexts from 64 hex digits (either case); replaces
  // any built before. False, with the object invalid, on failure.
  bool InitializeRijndael(const std::string& hexKey);

  // Fixes the vector of every later encryption in the process to the 16
  // bytes of 32 hex digits. False for another length (nothing changes) or
  // a text that does not decode (no fixed vector is in force afterwards).
  static bool setInitVect(const std::string& ivHex);
  // The vector for the next encryption: the fixed one when set, else 16
  // bytes from the secure random source. False when that source fails.
  static bool fillrand(unsigned char iv[kBlockSize]);

  // A key text made from 6 to 200 bytes: their upper-case hex cut or padded
  // with "0" to 64 digits; the empty text outside that range.
  static std::string bin2HexKey(const unsigned char* bytes, int n);
  static std::string string2HexKey(const std::string& s);

  bool encrypt(unsigned char** out, int* outLen, const unsigned char* in, int n);
  bool decrypt(unsigned char** out, int* outLen, const unsigned char* in, int n);
  // On success out adopts the result; on failure out is unchanged.
  bool encrypt(XBINOB* out, const XBINOB* in);
  bool decrypt(XBINOB* out, const XBINOB* in);
  // Encrypts, then decrypts again and compares; *out is null on a mismatch
  // (*outLen -1) or a failed check.
  bool encryptValidate(unsigned char** out, int* outLen, const unsigned char* in, int n);
  // The text's characters and its terminating NUL.
  bool encryptSz(unsigned char** out, int* outLen, const char* text);

  // The blob as upper-case hex or base64 text; null on failure.
  char* encryptBuf2Hex(const char* bytes, int n);
  char* encryptSz2Hex(const char* text);
  char* encryptBuf2Base64(const char* bytes, int n);
  char* encryptSz2Base64(const char* text);
  bool decryptHex(unsigned char** out, int* outLen, const char* hex);
  bool decryptBase64(unsigned char** out, int* outLen, const char* b64);

  // Read the input stream to its end and write the same blob layout. False
  // for a null stream, a read error or a short write.
  bool encryptFile(FILE* in, FILE* out);
  bool decryptFile(FILE* in, FILE* out);

  // Whether the object's failure was for want of memory, not for the key or
  // the input: an invalid object's contexts that could not be made, else the
  // last caveat's blob or vector that could not be had (the random source
  // fails only when the generator's state for the thread cannot be made).
  // Noted as each failure is recorded; no text is read.
  bool shortOfMemory() const;

  // The fixed vector (16 malloc'd bytes), null while vectors are random.
  static unsigned char* iv;

 private:
  // Decrypts a blob in pieces with the block layer below.
  friend class XAES_DECRYPTION;

  // Every error and caveat of the class is recorded through these, which
  // note whether it was for want of memory. caveat returns false.
  void error(const char* text, bool forMemory = false);
  bool caveat(const char* text, bool forMemory = false) const;

  void releaseContexts();
  bool encryptBlock(unsigned char* block);
  bool decryptBlock(unsigned char* block);
  // CBC encryption of whole blocks continuing the chain begun by startChain.
  bool startChain(const unsigned char* vector);
  bool chainBlocks(const unsigned char* in, size_t blocks, unsigned char* out);
  // CBC decryption of whole blocks; prev is the ciphertext block before in.
  bool unchainBlocks(const unsigned char* prev, const unsigned char* in, size_t blocks,
                     unsigned char* out);
  // Body of a blob of 16 or more plaintext bytes after V (length >= 16),
  // stolen tail included; prev is the block before the body.
  bool decryptBody(const unsigned char* prev, const unsigned char* body, size_t length,
                   unsigned char* out);
  bool encryptShort(const unsigned char* vector, const unsigned char* in, int n,
                    unsigned char* out);
  bool decryptShort(const unsigned char* blob, int n, unsigned char* out);
  // Z and the head of Ck for a remainder of 1..15 bytes after Ck.
  bool stealTail(const unsigned char* lastCipher, const unsigned char* remainder, int r,
                 unsigned char* out);

  EVP_CIPHER_CTX* block_encrypt_;
  EVP_CIPHER_CTX* block_decrypt_;
  EVP_CIPHER_CTX* chain_encrypt_;
  bool last_error_for_memory_ = false;
  mutable bool last_caveat_for_memory_ = false;  // caveats are recorded by const calls
};
