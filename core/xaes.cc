/*
 * Encrypts and decrypts byte buffers and streams into a blob sixteen bytes longer than the
 * plaintext, using three OpenSSL AES-256 contexts built once from a hex key: one encrypts single
 * blocks, one decrypts single blocks, and one does CBC encryption. The memory, text and stream
 * forms check their arguments, take a vector from fillrand, and pick a private block layer by
 * length. Blobs under 32 bytes go through encryptShort or decryptShort; longer ones go through CBC
 * with stealTail on encryption and decryptBody on decryption. CBC decryption is rebuilt from the
 * block-decryption context, so no decrypting CBC context is kept. Per-call failures become caveats
 * carrying a memory flag for shortOfMemory, and only key setup makes the object invalid.
 */
#include "xaes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "xbinob.h"
#include "xencode.h"

// Null means random vectors; the pointer is shared by every object, so setInitVect changes the
// encryptions of all of them.
unsigned char* XAES::iv = nullptr;

namespace {

constexpr int kBlock = XAES::kBlockSize;
// The decoded hex key must be exactly this many bytes.
constexpr size_t kKeyBytes = 32;
// The largest plaintext whose blob length still fits the int the callers use.
constexpr int kMaxPlain = INT_MAX - kBlock;
// Stream forms work on pieces of this many bytes: large enough that a long
// stream costs few cipher calls and writes, small enough to stay in cache.
constexpr size_t kStreamPiece = 1 << 20;

// The failures for want of memory (shortOfMemory), recorded with kForMemory.
constexpr bool kForMemory = true;
// These texts are recorded with kForMemory, so shortOfMemory reports true after any of them.
const char kNoContexts[] = "malloc failure";
const char kNoBlob[] = "encrypt, malloc of enc failed";
const char kNoVector[] = "encrypt, no random initialisation vector";
const char kNoPlain[] = "decrypt, malloc failed";

// dst may equal a, which callers use to XOR in place.
void xorInto(unsigned char* dst, const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] ^ b[i];
}

// A cipher context for AES-256 under key, padding off, in the given mode.
EVP_CIPHER_CTX* makeContext(const EVP_CIPHER* cipher, const unsigned char* key, bool encrypting,
                            bool* initFailed) {
  // A null here, with initFailed left false, is what InitializeRijndael reports as a memory
  // failure.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  // No IV is given: ECB needs none, and the CBC context gets its vector later from startChain.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    *initFailed = true;
    return nullptr;
  }
  return ctx;
}

// One cipher call over whole blocks, output as long as the input.
bool runCipher(EVP_CIPHER_CTX* ctx, const unsigned char* in, size_t length, unsigned char* out) {
  // An empty run succeeds without any cipher call.
  if (length == 0) return true;
  // EVP_CipherUpdate takes an int length, so a longer run is refused rather than truncated.
  if (length > static_cast<size_t>(INT_MAX)) return false;
  int written = 0;
  return EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
         static_cast<size_t>(written) == length;
}

// fread until count bytes or the end; a read error is reported apart.
size_t readFull(FILE* in, unsigned char* buffer, size_t count, bool* readError) {
  size_t total = 0;
  while (total < count) {
    size_t got = fread(buffer + total, 1, count - total, in);
    total += got;
    // A zero count means end of file or an error, and either ends the loop; ferror below tells the
    // two apart.
    if (got == 0) break;
  }
  if (ferror(in)) *readError = true;
  return total;
}

bool writeAll(FILE* out, const unsigned char* bytes, size_t count) {
  return count == 0 || fwrite(bytes, 1, count, out) == count;
}

}  // namespace

XAES::XAES(const std::string& hexKey)
    : XERROR("XAES"), block_encrypt_(nullptr), block_decrypt_(nullptr), chain_encrypt_(nullptr) {
  // Failing here leaves all three contexts null and the object invalid.
  if (hexKey.size() != 64) {
    error("hex_key not 64 chars");
    return;
  }
  InitializeRijndael(hexKey);
}

XAES::~XAES() { releaseContexts(); }

void XAES::releaseContexts() {
  // EVP_CIPHER_CTX_free wipes the key schedule it held.
  EVP_CIPHER_CTX_free(block_encrypt_);
  EVP_CIPHER_CTX_free(block_decrypt_);
  EVP_CIPHER_CTX_free(chain_encrypt_);
  block_encrypt_ = block_decrypt_ = chain_encrypt_ = nullptr;
}

bool XAES::InitializeRijndael(const std::string& hexKey) {
  // Freed first, so a failed rebuild never leaves contexts from an older key in use.
  releaseContexts();
  if (hexKey.size() != 64) {
    error("Invalid size for hex key");
    return false;
  }
  // Checking first keeps a half-decoded key out of a buffer the decoder
  // would free without wiping.
  unsigned char* key = nullptr;
  int keyLength = 0;
  if (!XENCODE::isHex(hexKey) || !XENCODE::hexToBin(hexKey, &key, &keyLength)) {
    error("Fail at XENCODE::hexToBin");
    return false;
  }
  // Wiped over its decoded length, which here differs from kKeyBytes.
  if (keyLength != static_cast<int>(kKeyBytes)) {
    OPENSSL_cleanse(key, static_cast<size_t>(keyLength));
    free(key);
    error("Binary key has invalid length");
    return false;
  }
  // One flag is shared by all three calls, so a single init failure among them makes the whole
  // failure an initialisation error rather than a memory one.
  bool initFailed = false;
  block_encrypt_ = makeContext(EVP_aes_256_ecb(), key, true, &initFailed);
  block_decrypt_ = makeContext(EVP_aes_256_ecb(), key, false, &initFailed);
  chain_encrypt_ = makeContext(EVP_aes_256_cbc(), key, true, &initFailed);
  // The key is wiped after all three contexts were set up from it and before any error is
  // recorded, so no return path leaves it on the heap.
  OPENSSL_cleanse(key, kKeyBytes);
  free(key);
  // Any missing context discards the others, so the object holds either all three contexts or
  // none.
  if (block_encrypt_ == nullptr || block_decrypt_ == nullptr || chain_encrypt_ == nullptr) {
    releaseContexts();
    if (initFailed) {
      error("cipher initialisation failure");
    } else {
      error(kNoContexts, kForMemory);
    }
    return false;
  }
  return true;
}

bool XAES::shortOfMemory() const {
  // An invalid object reports why its key setup failed; a valid one reports on its most recent
  // caveat.
  return isValid() ? last_caveat_for_memory_ : last_error_for_memory_;
}

void XAES::error(const char* text, bool forMemory) {
  // Noted first: with the exception switch on, setInvalid throws.
  last_error_for_memory_ = forMemory;
  setInvalid(text);
}

bool XAES::caveat(const char* text, bool forMemory) const {
  last_caveat_for_memory_ = forMemory;
  setCaveat(text);
  // Returning false lets callers fail and record the reason in one statement.
  return false;
}

bool XAES::setInitVect(const std::string& ivHex) {
  if (ivHex.size() != 32) return false;
  free(iv);
  iv = nullptr;
  unsigned char* bytes = nullptr;
  int length = 0;
  // iv is already null at this point, so a failed decode leaves fillrand on random vectors.
  if (!XENCODE::hexToBin(ivHex, &bytes, &length)) return false;
  // Bytes of any other count are freed rather than installed.
  if (length != kBlock) {
    free(bytes);
    return false;
  }
  iv = bytes;
  return true;
}

bool XAES::fillrand(unsigned char vector[kBlockSize]) {
  // A fixed vector is copied, not generated, so equal plaintexts under one key give identical
  // blobs.
  if (iv != nullptr) {
    memcpy(vector, iv, kBlock);
    return true;
  }
  // RAND_bytes returns 1 only on success.
  return RAND_bytes(vector, kBlock) == 1;
}

std::string XAES::bin2HexKey(const unsigned char* bytes, int n) {
  // Example: n = 6 gives 12 hex digits, padded with 52 zeros to 64; n = 40 gives 80 digits, cut to
  // 64, so only the first 32 bytes count.
  if (n < 6 || n > 200) return "";
  // The text is a key: it is made in one block of its final size, so no
  // copy is left behind by growing, and the encoder's block is wiped before
  // it goes back to the heap.
  std::string hex;
  hex.reserve(2 * static_cast<size_t>(n) > 64 ? 2 * static_cast<size_t>(n) : 64);
  char* text = nullptr;
  int length = 0;
  if (!XENCODE::binToHex(bytes, n, &text, &length)) return "";
  hex.assign(text, static_cast<size_t>(length));
  OPENSSL_cleanse(text, static_cast<size_t>(length));
  free(text);
  hex.resize(64, '0');
  return hex;
}

std::string XAES::string2HexKey(const std::string& s) {
  // Checked here as well, so the cast to int below cannot overflow.
  if (s.size() > 200) return "";
  return bin2HexKey(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

// ---- block layer ----

bool XAES::encryptBlock(unsigned char* block) {
  // One ECB block in place; the context keeps no chaining state, so calls are independent.
  return runCipher(block_encrypt_, block, kBlock, block);
}

bool XAES::decryptBlock(unsigned char* block) {
  return runCipher(block_decrypt_, block, kBlock, block);
}

bool XAES::startChain(const unsigned char* vector) {
  // Null cipher and key keep the existing key schedule and only load the new vector, which
  // restarts the chain.
  return EVP_CipherInit_ex(chain_encrypt_, nullptr, nullptr, nullptr, vector, 1) == 1;
}

bool XAES::chainBlocks(const unsigned char* in, size_t blocks, unsigned char* out) {
  // Successive calls continue from the last ciphertext block the context kept, which encryptFile
  // relies on across pieces.
  return runCipher(chain_encrypt_, in, blocks * kBlock, out);
}

// CBC decryption is D(Ci) ^ C(i-1) for every block independently, so the
// whole run goes through the block cipher in one call and the chaining XOR
// follows over the input, which stays untouched.
bool XAES::unchainBlocks(const unsigned char* prev, const unsigned char* in, size_t blocks,
                         unsigned char* out) {
  if (blocks == 0) return true;
  if (!runCipher(block_decrypt_, in, blocks * kBlock, out)) return false;
  // The first block is XORed with prev and each later one with the ciphertext block before it in
  // in, so out must not overlap in. Example: blocks = 3 gives P1 = D(C1)^prev, P2 = D(C2)^C1, P3 =
  // D(C3)^C2.
  xorInto(out, out, prev, kBlock);
  xorInto(out + kBlock, out + kBlock, in, (blocks - 1) * kBlock);
  return true;
}

bool XAES::stealTail(const unsigned char* lastCipher, const unsigned char* remainder, int r,
                     unsigned char* out) {
  unsigned char z[kBlock];
  // z is Ck XOR the zero-padded remainder: its first r bytes are mixed and the rest stay Ck's.
  // Encrypted, it becomes Z, the block that goes first on the wire.
  memcpy(z, lastCipher, kBlock);
  xorInto(z, z, remainder, static_cast<size_t>(r));
  if (!encryptBlock(z)) return false;
  unsigned char head[kBlock];
  memcpy(head, lastCipher, static_cast<size_t>(r));  // lastCipher may be out
  memcpy(out, z, kBlock);
  // 16 + r bytes are written, Z and then Ck[0..r), so the blob stays exactly plaintext plus V.
  memcpy(out + kBlock, head, static_cast<size_t>(r));
  return true;
}

bool XAES::encryptShort(const unsigned char* vector, const unsigned char* in, int n,
                        unsigned char* out) {
  unsigned char work[2 * kBlock];
  // work holds V followed by the plaintext XOR V[0..n). The encrypted block starts at offset n, so
  // it covers V[n..16) and the n masked bytes. Example n = 5: bytes 5..21 are encrypted and the
  // output is V[0..5) plus that block, 21 bytes; n = 0 gives E(V).
  memcpy(work, vector, kBlock);
  xorInto(work + kBlock, in, vector, static_cast<size_t>(n));
  if (!encryptBlock(work + n)) return false;
  memcpy(out, work, static_cast<size_t>(n) + kBlock);
  return true;
}

bool XAES::decryptShort(const unsigned char* blob, int n, unsigned char* out) {
  unsigned char work[2 * kBlock];
  int m = n - kBlock;
  memcpy(work, blob, static_cast<size_t>(n));
  // Decrypting the last 16 bytes restores V[m..16) and the masked bytes at 16..16+m, while
  // work[0..m) is still the clear V[0..m) from the blob; XORing the two gives the plaintext.
  // Example n = 21: m = 5.
  if (!decryptBlock(work + m)) return false;
  xorInto(out, work, work + kBlock, static_cast<size_t>(m));
  return true;
}

bool XAES::decryptBody(const unsigned char* prev, const unsigned char* body, size_t length,
                       unsigned char* out) {
  size_t blocks = length / kBlock;
  size_t r = length % kBlock;
  // Whole blocks only: ordinary CBC with prev as the vector.
  if (r == 0) return unchainBlocks(prev, body, blocks, out);
  // The last whole block on the wire is Z, the r bytes after it the head of
  // Ck; everything before is plain CBC.
  if (!unchainBlocks(prev, body, blocks - 1, out)) return false;
  // Example: length 37 gives blocks 2 and r 5. Block 1 is plain CBC, Z is body[16..32) and the
  // head is body[32..37). The output is P1, P2 and the 5 remainder bytes.
  const unsigned char* z = body + (blocks - 1) * kBlock;
  const unsigned char* head = z + kBlock;
  // With only one whole block, Ck-1 is the vector passed in as prev.
  const unsigned char* beforeLast = blocks >= 2 ? z - kBlock : prev;
  unsigned char t[kBlock];
  memcpy(t, z, kBlock);
  // t = D(Z) is Ck XOR the padded remainder: its first r bytes XORed with the head give the
  // remainder, and its last 16 - r bytes are Ck's own.
  if (!decryptBlock(t)) return false;
  unsigned char last[kBlock];
  memcpy(last, head, r);
  // last now rebuilds Ck from its transmitted head and the tail recovered in t.
  memcpy(last + r, t + r, kBlock - r);
  unsigned char* outLast = out + (blocks - 1) * kBlock;
  xorInto(outLast + kBlock, t, head, r);
  if (!decryptBlock(last)) return false;
  xorInto(outLast, last, beforeLast, kBlock);
  return true;
}

// ---- memory forms ----

bool XAES::encrypt(unsigned char** out, int* outLen, const unsigned char* in, int n) {
  if (!isValid()) return caveat("encrypt, object not valid");
  if (in == nullptr) return caveat("encrypt, cleartext is NULL");
  if (outLen == nullptr) return caveat("encrypt, enc_len is NULL");
  if (out == nullptr) return caveat("encrypt, enc is NULL");
  // kMaxPlain keeps n + 16 within int for *outLen.
  if (n < 0 || n > kMaxPlain) return caveat("encrypt, invalid cleartext length");
  size_t length = static_cast<size_t>(n);
  unsigned char* blob = static_cast<unsigned char*>(malloc(length + kBlock));
  if (blob == nullptr) return caveat(kNoBlob, kForMemory);
  unsigned char vector[kBlock];
  if (!fillrand(vector)) {
    free(blob);
    return caveat(kNoVector, kForMemory);
  }
  bool done;
  // Below one block there is no CBC: the bytes are masked with V and hidden in a single encrypted
  // block.
  if (n < kBlock) {
    done = encryptShort(vector, in, n, blob);
  } else {
    size_t blocks = length / kBlock;
    size_t r = length % kBlock;
    memcpy(blob, vector, kBlock);
    done = startChain(vector) && chainBlocks(in, blocks, blob + kBlock);
    if (done && r > 0) {
      // Example n = 37: blocks 2 and r 5, so C2 sits at 32..48. stealTail writes Z there and C2's
      // first 5 bytes at 48..53, filling the 53-byte blob.
      unsigned char* lastCipher = blob + blocks * kBlock;  // Ck, after V
      done = stealTail(lastCipher, in + blocks * kBlock, static_cast<int>(r), lastCipher);
    }
  }
  if (!done) {
    free(blob);
    return caveat("encrypt, cipher failure");
  }
  *out = blob;
  *outLen = n + kBlock;
  return true;
}

bool XAES::decrypt(unsigned char** out, int* outLen, const unsigned char* in, int n) {
  if (!isValid()) return caveat("decrypt, object not valid");
  if (in == nullptr) return caveat("decrypt, encrypted stream is NULL");
  // Fewer than 16 bytes cannot hold even E(V).
  if (n < kBlock) return caveat("decrypt, encrypted stream is too short");
  if (out == nullptr || outLen == nullptr) return caveat("decrypt, output is NULL");
  size_t length = static_cast<size_t>(n);
  unsigned char* plain = static_cast<unsigned char*>(malloc(length + kBlock));
  if (plain == nullptr) return caveat(kNoPlain, kForMemory);
  // 16 to 31 bytes are the short layout; 32 and more are V followed by a body, with V serving as
  // prev.
  bool done = n < 2 * kBlock ? decryptShort(in, n, plain)
                             : decryptBody(in, in + kBlock, length - kBlock, plain);
  if (!done) {
    free(plain);
    return caveat("decrypt, cipher failure");
  }
  *out = plain;
  *outLen = n - kBlock;
  return true;
}

bool XAES::encrypt(XBINOB* out, const XBINOB* in) {
  if (out == nullptr) return caveat("encrypt, enc is NULL");
  unsigned char* blob = nullptr;
  int length = 0;
  // A null in is passed as a null pointer, which the inner encrypt turns into a caveat.
  if (!encrypt(&blob, &length, in == nullptr ? nullptr : in->data(),
               in == nullptr ? 0 : in->size())) {
    return false;
  }
  out->acquire(length, blob);
  return true;
}

bool XAES::decrypt(XBINOB* out, const XBINOB* in) {
  if (out == nullptr) return caveat("decrypt, output is NULL");
  unsigned char* plain = nullptr;
  int length = 0;
  if (!decrypt(&plain, &length, in == nullptr ? nullptr : in->data(),
               in == nullptr ? 0 : in->size())) {
    return false;
  }
  out->acquire(length, plain);
  return true;
}

bool XAES::encryptValidate(unsigned char** out, int* outLen, const unsigned char* in, int n) {
  if (!encrypt(out, outLen, in, n)) return false;
  unsigned char* check = nullptr;
  int checkLength = 0;
  // The full decrypt path runs over the new blob, so a cipher or allocation failure there also
  // counts as a failed check.
  if (!decrypt(&check, &checkLength, *out, *outLen) || checkLength != n) {
    free(check);
    free(*out);
    *out = nullptr;
    return false;
  }
  // With n = 0 the blob decrypts to no bytes, so there is nothing to compare.
  bool same = n == 0 || memcmp(check, in, static_cast<size_t>(n)) == 0;
  free(check);
  if (!same) {
    free(*out);
    *out = nullptr;
    *outLen = -1;
    return false;
  }
  return true;
}

bool XAES::encryptSz(unsigned char** out, int* outLen, const char* text) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr) return caveat("encrypt, cleartext is NULL");
  // Plus one for the NUL, which is encrypted too: "ab" becomes 3 plaintext bytes and a 19-byte
  // blob.
  size_t length = strlen(text) + 1;
  if (length > static_cast<size_t>(kMaxPlain)) {
    return caveat("encrypt, invalid cleartext length");
  }
  return encrypt(out, outLen, reinterpret_cast<const unsigned char*>(text),
                 static_cast<int>(length));
}

namespace {

enum class TextForm { kHex, kBase64 };

// Takes blob and frees it in every case; the returned text is the encoder's buffer, null on
// failure.
char* blobToText(unsigned char* blob, int length, TextForm form) {
  char* text = nullptr;
  int textLength = 0;
  bool encoded = form == TextForm::kHex ? XENCODE::binToHex(blob, length, &text, &textLength)
                                        : XENCODE::binToB64(blob, length, &text, &textLength);
  free(blob);
  if (!encoded) {
    free(text);
    return nullptr;
  }
  return text;
}

}  // namespace

char* XAES::encryptBuf2Hex(const char* bytes, int n) {
  unsigned char* blob = nullptr;
  int length = 0;
  if (!encrypt(&blob, &length, reinterpret_cast<const unsigned char*>(bytes), n)) return nullptr;
  return blobToText(blob, length, TextForm::kHex);
}

char* XAES::encryptSz2Hex(const char* text) {
  unsigned char* blob = nullptr;
  int length = 0;
  if (!encryptSz(&blob, &length, text)) return nullptr;
  return blobToText(blob, length, TextForm::kHex);
}

char* XAES::encryptBuf2Base64(const char* bytes, int n) {
  unsigned char* blob = nullptr;
  int length = 0;
  if (!encrypt(&blob, &length, reinterpret_cast<const unsigned char*>(bytes), n)) return nullptr;
  return blobToText(blob, length, TextForm::kBase64);
}

char* XAES::encryptSz2Base64(const char* text) {
  unsigned char* blob = nullptr;
  int length = 0;
  if (!encryptSz(&blob, &length, text)) return nullptr;
  return blobToText(blob, length, TextForm::kBase64);
}

bool XAES::decryptHex(unsigned char** out, int* outLen, const char* hex) {
  unsigned char* blob = nullptr;
  int length = 0;
  // The decoded blob is only temporary: decrypt puts the plaintext in its own buffer, so blob is
  // freed whatever the result.
  if (!XENCODE::hexToBin(hex, &blob, &length)) return false;
  bool done = decrypt(out, outLen, blob, length);
  free(blob);
  return done;
}

bool XAES::decryptBase64(unsigned char** out, int* outLen, const char* b64) {
  unsigned char* blob = nullptr;
  int length = 0;
  if (!XENCODE::b64ToBin(b64, &blob, &length)) {
    free(blob);  // the decoder may hand out a partial buffer on failure
    return false;
  }
  bool done = decrypt(out, outLen, blob, length);
  free(blob);
  return done;
}

// ---- stream forms ----

// Ciphertext is written as soon as it is known except the last whole block,
// which the stealing may still replace when a partial block follows.
bool XAES::encryptFile(FILE* in, FILE* out) {
  if (in == nullptr || out == nullptr) return caveat("input or output file is NULL");
  if (!isValid()) return caveat("encrypt, object not valid");
  std::vector<unsigned char> plain, cipher;
  try {
    // One piece plus one block, because up to a block of leftover plaintext is kept at the front
    // before the next piece is appended.
    plain.resize(kStreamPiece + kBlock);
    cipher.resize(kStreamPiece + kBlock);
  } catch (const std::bad_alloc&) {
    return caveat(kNoBlob, kForMemory);
  }
  unsigned char vector[kBlock];
  if (!fillrand(vector)) return caveat(kNoVector, kForMemory);

  bool readError = false;
  // The first block decides the layout: fewer than 16 bytes in the whole stream means the short
  // layout, written in one go.
  size_t pending = readFull(in, plain.data(), kBlock, &readError);
  if (readError) return false;
  if (pending < kBlock) {
    if (!encryptShort(vector, plain.data(), static_cast<int>(pending), cipher.data())) {
      return false;
    }
    return writeAll(out, cipher.data(), pending + kBlock);
  }
  if (!writeAll(out, vector, kBlock) || !startChain(vector)) return false;

  unsigned char held[kBlock];
  bool haveHeld = false;
  bool atEnd = false;
  // The first pass always has the 16 bytes already read, so held is set before the loop can end.
  while (!atEnd) {
    size_t got = readFull(in, plain.data() + pending, kStreamPiece, &readError);
    if (readError) return false;
    // A short piece marks the end; a stream ending exactly on a piece boundary costs one more read
    // that returns nothing.
    atEnd = got < kStreamPiece;
    size_t available = pending + got;
    size_t blocks = available / kBlock;
    if (blocks > 0) {
      if (!chainBlocks(plain.data(), blocks, cipher.data())) return false;
      if (haveHeld && !writeAll(out, held, kBlock)) return false;
      if (!writeAll(out, cipher.data(), (blocks - 1) * kBlock)) return false;
      memcpy(held, cipher.data() + (blocks - 1) * kBlock, kBlock);
      haveHeld = true;
    }
    // From here pending is below 16, and it is moved to the front of plain for the next pass.
    pending = available - blocks * kBlock;
    memmove(plain.data(), plain.data() + blocks * kBlock, pending);
  }
  // Example: 37 bytes leave blocks 2 and pending 5 after the loop, and stealTail turns held (C2)
  // and those 5 bytes into 21 output bytes.
  if (pending == 0) return writeAll(out, held, kBlock);
  unsigned char tail[2 * kBlock];
  if (!stealTail(held, plain.data(), static_cast<int>(pending), tail)) return false;
  return writeAll(out, tail, kBlock + pending);
}

// All but the last 32 to 47 bytes are decrypted as they arrive; those hold
// the possibly stolen tail until the end of the stream shows its length.
bool XAES::decryptFile(FILE* in, FILE* out) {
  if (in == nullptr || out == nullptr || !isValid()) return false;
  std::vector<unsigned char> cipher, plain;
  try {
    // Room for a piece plus up to 47 held-back bytes.
    cipher.resize(kStreamPiece + 3 * kBlock);
    plain.resize(kStreamPiece + 3 * kBlock);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bool readError = false;
  // The first 32 bytes decide between the short layout (16 to 31 bytes in all) and V followed by
  // at least one block.
  size_t first = readFull(in, cipher.data(), 2 * kBlock, &readError);
  if (readError || first < static_cast<size_t>(kBlock)) return false;
  if (first < 2 * static_cast<size_t>(kBlock)) {
    if (!decryptShort(cipher.data(), static_cast<int>(first), plain.data())) return false;
    return writeAll(out, plain.data(), first - kBlock);
  }
  unsigned char prev[kBlock];
  memcpy(prev, cipher.data(), kBlock);
  size_t pending = first - kBlock;
  memmove(cipher.data(), cipher.data() + kBlock, pending);

  const size_t keep = 2 * kBlock;
  bool atEnd = false;
  while (!atEnd) {
    size_t got = readFull(in, cipher.data() + pending, kStreamPiece, &readError);
    if (readError) return false;
    atEnd = got < kStreamPiece;
    pending += got;
    if (atEnd) break;
    // Example: pending 1050 gives (1050 - 32) / 16 = 63 blocks and leaves 42 bytes. What stays is
    // always 32 to 47 bytes, so a stolen tail of 17 to 31 bytes is never split.
    size_t blocks = pending > keep ? (pending - keep) / kBlock : 0;
    if (blocks == 0) continue;
    if (!unchainBlocks(prev, cipher.data(), blocks, plain.data())) return false;
    if (!writeAll(out, plain.data(), blocks * kBlock)) return false;
    // The last ciphertext block used becomes prev for the next run.
    memcpy(prev, cipher.data() + (blocks - 1) * kBlock, kBlock);
    pending -= blocks * kBlock;
    memmove(cipher.data(), cipher.data() + blocks * kBlock, pending);
  }
  // pending is at least 16 here, and only whole blocks were removed, so pending % 16 still equals
  // the body's remainder and decryptBody finds the stolen tail where encryption put it.
  if (!decryptBody(prev, cipher.data(), pending, plain.data())) return false;
  return writeAll(out, plain.data(), pending);
}
