/*
 * Tests XAES end to end: its block cipher against a standard AES-256 vector, its blob layout
 * against the openssl command and OpenSSL's CBC-CTS cipher, and round trips at every small length.
 * It also covers fresh and fixed initial vectors, refusals kept as errors or caveats, and failure
 * for want of memory in a child process. The hex, Base64, binary-object and file forms are tested
 * too, along with the piecewise XAES_DECRYPTION. Every blob checked is the plaintext plus 16
 * bytes. The fixture clears any fixed vector after each test, so tests that need random vectors do
 * not depend on the order they run in.
 */
#include "xaes.h"
#include "test_temp_file.h"
#include "xaes_decryption.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "xbinob.h"
#include "xencode.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kKeyHex = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const std::string kOtherKeyHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kVectorHex = "000102030405060708090A0B0C0D0E0F";
const std::string kNoVector(32, 'z');  // fails to decode: back to random vectors

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Upper-case digits, high nibble first, so results compare directly with upper-case constants such
// as kVectorHex.
std::string toHex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Deterministic, position-dependent bytes so that misplaced blocks show.
Bytes pattern(size_t n, unsigned seed = 1) {
  Bytes out(n);
  // Same seed, same bytes: each byte is bits 16 to 23 of a 32-bit linear congruential state.
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<unsigned char>(state >> 16);
  }
  return out;
}

struct TempFile : TestTempFile {
  TempFile() : TestTempFile("xaes_test") {}
};

// Runs `openssl enc` on the bytes and returns what it writes.
Bytes opensslEnc(const std::string& options, const Bytes& input) {
  // The input goes to a temporary file and the output comes back through a pipe in 64 KiB reads; a
  // command that cannot start gives an empty result, and a nonzero exit status fails the test.
  TempFile in;
  in.write(input);
  std::string command = "openssl enc " + options + " -in " + in.path;
  FILE* pipe = popen(command.c_str(), "r");
  Bytes out;
  if (pipe == nullptr) return out;
  unsigned char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// OpenSSL's own CBC with ciphertext stealing, CS2 variant; empty when the
// installed OpenSSL has no such cipher.
Bytes opensslCs2(const Bytes& key, const Bytes& vector, const Bytes& input) {
  // Fetched by name, this is null when the installed OpenSSL lacks the cipher, and the caller then
  // skips the comparison.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC-CTS", nullptr);
  if (cipher == nullptr) return Bytes();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  char mode[] = "CS2";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, mode, 0),
                         OSSL_PARAM_construct_end()};
  // Room for the input and two blocks more; the 1 at initialisation selects encryption, and any
  // failing step gives an empty result, just as a missing cipher does.
  Bytes out(input.size() + 32);
  int length = 0, tail = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), vector.data(), 1, params) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &length, input.data(),
                             static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return Bytes();
  out.resize(static_cast<size_t>(length + tail));
  return out;
}

// A non-null pointer even for no bytes: a null input is refused.
const unsigned char* bytesOf(const Bytes& bytes) {
  static const unsigned char none = 0;
  return bytes.empty() ? &none : bytes.data();
}

// When encrypt leaves the pointer null the blob is empty; the returned block is copied and then
// released with free, and on failure the cipher's last caveat is printed.
Bytes encryptBytes(XAES& aes, const Bytes& plain) {
  unsigned char* out = nullptr;
  int length = -1;
  EXPECT_TRUE(aes.encrypt(&out, &length, bytesOf(plain), static_cast<int>(plain.size())))
      << aes.getLastCaveat();
  Bytes blob(out, out + (out ? length : 0));
  free(out);
  return blob;
}

Bytes decryptBytes(XAES& aes, const Bytes& blob) {
  unsigned char* out = nullptr;
  int length = -1;
  EXPECT_TRUE(aes.decrypt(&out, &length, blob.data(), static_cast<int>(blob.size())))
      << aes.getLastCaveat();
  Bytes plain(out, out + (out ? length : 0));
  free(out);
  return plain;
}

class XaesTest : public ::testing::Test {
 protected:
  // setInitVect with a text that does not decode leaves no fixed vector, so every test starts with
  // random vectors whatever ran before it.
  void TearDown() override { XAES::setInitVect(kNoVector); }
};

TEST_F(XaesTest, BlockCipherMatchesFips197Aes256Vector) {
  // FIPS-197 appendix C.3. The blob of 0 bytes is E(V), and a 16-byte
  // plaintext under V = 0 is P = D(C1).
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const std::string plain = "00112233445566778899AABBCCDDEEFF";
  const std::string cipher = "8EA2B7CA516745BFEAFC49904B496089";
  XAES aes(key);
  ASSERT_TRUE(aes.isValid());
  // The 16-byte plaintext is installed as the vector, so the empty blob, E(V) alone, must equal
  // the known ciphertext.
  ASSERT_TRUE(XAES::setInitVect(plain));
  EXPECT_EQ(toHex(encryptBytes(aes, {})), cipher);
  Bytes blob = fromHex(std::string(32, '0') + cipher);
  EXPECT_EQ(toHex(decryptBytes(aes, blob)), plain);
}

// Fixed vectors checked against OpenSSL's own modes: plain CBC for whole
// blocks, CBC-CTS in its CS2 variant for a partial last block, and ECB for
// the one block of the short layout.
TEST_F(XaesTest, BlobLayoutMatchesOpensslForFixedVector) {
  const Bytes key = fromHex(kKeyHex);
  const Bytes vector = fromHex(kVectorHex);
  const std::string cliKey = "-nopad -K " + kKeyHex;
  XAES aes(kKeyHex);
  ASSERT_TRUE(XAES::setInitVect(kVectorHex));
  // Seventeen bytes probe whether this OpenSSL has CTS; if it does not, lengths with a partial
  // last block are skipped, and an empty body must then coincide with that.
  bool haveCts = !opensslCs2(key, vector, pattern(17)).empty();
  // 0, 1 and 15 take the short layout; 16, 32 and 1048576 are whole blocks; 17, 31, 33 and 1000003
  // end in a partial block of 1, 15, 1 and 3 bytes.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1048576, 1000003}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Bytes plain = pattern(n, static_cast<unsigned>(n));
    Bytes blob = encryptBytes(aes, plain);
    ASSERT_EQ(blob.size(), n + 16);
    Bytes expected;
    if (n < 16) {
      // V[0..n) in clear, then E(V[n..16) || P ^ V[0..n)).
      Bytes block(vector.begin() + static_cast<long>(n), vector.end());
      for (size_t i = 0; i < n; ++i) block.push_back(plain[i] ^ vector[i]);
      expected.assign(vector.begin(), vector.begin() + static_cast<long>(n));
      Bytes encrypted = opensslEnc("-aes-256-ecb " + cliKey, block);
      expected.insert(expected.end(), encrypted.begin(), encrypted.end());
    } else {
      // The vector comes first in clear; the body is CBC without padding for whole blocks, or CS2
      // for a partial last block, both under the same vector.
      expected = vector;
      Bytes body = n % 16 == 0 ? opensslEnc("-aes-256-cbc " + cliKey + " -iv " + kVectorHex, plain)
                               : opensslCs2(key, vector, plain);
      if (body.empty()) {
        EXPECT_FALSE(haveCts);
        continue;  // this OpenSSL has no CTS mode to compare with
      }
      expected.insert(expected.end(), body.begin(), body.end());
    }
    EXPECT_TRUE(blob == expected);
    EXPECT_TRUE(decryptBytes(aes, blob) == plain);
  }
}

TEST_F(XaesTest, EveryLengthUpTo100RoundTripsAtPlaintextPlus16) {
  XAES aes(kKeyHex);
  for (size_t n = 0; n <= 100; ++n) {
    Bytes plain = pattern(n, static_cast<unsigned>(n + 100));
    Bytes blob = encryptBytes(aes, plain);
    ASSERT_EQ(blob.size(), n + 16) << n;
    EXPECT_TRUE(decryptBytes(aes, blob) == plain) << n;
  }
}

TEST_F(XaesTest, VectorsAreFreshForEveryEncryption) {
  XAES aes(kKeyHex);
  Bytes plain = pattern(40);
  std::set<Bytes> vectors;
  std::set<Bytes> emptyBlobs;
  // Sixty-four encryptions of one plaintext must give 64 distinct vectors, and the empty blobs,
  // E(V) alone, must differ too, so the vector is fresh on each call.
  for (int i = 0; i < 64; ++i) {
    Bytes blob = encryptBytes(aes, plain);
    vectors.insert(Bytes(blob.begin(), blob.begin() + 16));
    emptyBlobs.insert(encryptBytes(aes, {}));
  }
  EXPECT_EQ(vectors.size(), 64u);
  EXPECT_EQ(emptyBlobs.size(), 64u);
}

TEST_F(XaesTest, FixedVectorMakesBlobsReproducibleUntilCleared) {
  XAES aes(kKeyHex);
  Bytes plain = pattern(20);
  // Four digits are too few for a 16-byte vector and are refused.
  EXPECT_FALSE(XAES::setInitVect("0001"));
  ASSERT_TRUE(XAES::setInitVect("000102030405060708090a0b0c0d0e0f"));
  Bytes first = encryptBytes(aes, plain);
  // A fixed vector makes the blob a function of key and plaintext alone, and that vector is the
  // blob's first 16 bytes.
  EXPECT_EQ(first, encryptBytes(aes, plain));
  EXPECT_EQ(toHex(Bytes(first.begin(), first.begin() + 16)), kVectorHex);
  // A text of the right length that does not decode leaves no fixed vector.
  EXPECT_FALSE(XAES::setInitVect(kNoVector));
  // The refused text cleared the public static vector pointer, so the next blob gets a random
  // vector.
  EXPECT_EQ(XAES::iv, nullptr);
  EXPECT_NE(first, encryptBytes(aes, plain));
}

TEST_F(XaesTest, BadKeysMakeTheObjectInvalidAndItRefusesWork) {
  struct Case {
    std::string key;
    std::string error;
  };
  // The length is checked before the digits: 63, 65 and 0 characters fail on length, while 64
  // characters with a non-hex one fail in the decoder.
  const Case cases[] = {
      {kKeyHex.substr(0, 63), "hex_key not 64 chars"},
      {kKeyHex + "0", "hex_key not 64 chars"},
      {"", "hex_key not 64 chars"},
      {kKeyHex.substr(0, 63) + "g", "Fail at XENCODE::hexToBin"},
      {" " + kKeyHex.substr(1), "Fail at XENCODE::hexToBin"},
  };
  for (const Case& c : cases) {
    XAES aes(c.key);
    EXPECT_FALSE(aes.isValid()) << c.key;
    EXPECT_EQ(aes.getLastError(), c.error) << c.key;
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char* out = nullptr;
    int length = 0;
    // An invalid object refuses both directions with a caveat, has out null afterwards, keeps its
    // construction error and does not count the refusal as want of memory.
    EXPECT_FALSE(aes.encrypt(&out, &length, in, 4));
    EXPECT_EQ(aes.getLastCaveat(), "encrypt, object not valid");
    Bytes blob(32, 0);
    EXPECT_FALSE(aes.decrypt(&out, &length, blob.data(), 32));
    EXPECT_EQ(aes.getLastCaveat(), "decrypt, object not valid");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aes.getLastError(), c.error);
    EXPECT_FALSE(aes.shortOfMemory());
  }
  XAES lower(std::string(64, 'a'));
  EXPECT_TRUE(lower.isValid());
}

TEST_F(XaesTest, RefusedCallsAreCaveatsAndLeaveTheObjectUsable) {
  XAES aes(kKeyHex);
  unsigned char bytes[40] = {0};
  unsigned char* out = nullptr;
  int length = 0;
  struct Case {
    bool encrypting;
    const unsigned char* in;
    int n;
    int* lengthOut;
    std::string caveat;
  };
  // INT_MAX - 15 plus the 16 vector bytes no longer fits in an int; zero and negative decrypt
  // lengths count as too short, not as invalid.
  const Case cases[] = {
      {true, nullptr, 4, &length, "encrypt, cleartext is NULL"},
      {true, bytes, 4, nullptr, "encrypt, enc_len is NULL"},
      {true, bytes, -1, &length, "encrypt, invalid cleartext length"},
      {true, bytes, INT_MAX - 15, &length, "encrypt, invalid cleartext length"},
      {false, nullptr, 32, &length, "decrypt, encrypted stream is NULL"},
      {false, bytes, 15, &length, "decrypt, encrypted stream is too short"},
      {false, bytes, 0, &length, "decrypt, encrypted stream is too short"},
      {false, bytes, -20, &length, "decrypt, encrypted stream is too short"},
  };
  for (const Case& c : cases) {
    bool done = c.encrypting ? aes.encrypt(&out, c.lengthOut, c.in, c.n)
                             : aes.decrypt(&out, c.lengthOut, c.in, c.n);
    EXPECT_FALSE(done) << c.caveat;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aes.getLastCaveat(), c.caveat);
    EXPECT_FALSE(aes.shortOfMemory());
  }
  // Refusals are caveats only: eight of them leave the object valid, with no error, eight caveats
  // counted and a round trip that still works.
  EXPECT_TRUE(aes.isValid());
  EXPECT_EQ(aes.getLastError(), "");
  EXPECT_EQ(aes.getNCaveats(), 8);
  EXPECT_EQ(decryptBytes(aes, encryptBytes(aes, Bytes(bytes, bytes + 40))), Bytes(40, 0));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With no room left for a blob, its failure is one for want of memory, in
// both directions, and a later failure for another reason is not. The exit
// status says which step went wrong.
[[noreturn]] void cryptWithoutMemory() {
  XAES aes(kKeyHex);
  // Four MiB of data is encrypted before the limit, so that the later decrypt has a whole blob to
  // work on; exit 3 means even that ran short.
  const Bytes plain(size_t(4) << 20, 7);
  const Bytes blob = encryptBytes(aes, plain);
  if (aes.shortOfMemory()) std::_Exit(3);
  // After limitAddressSpace with 1 MiB, each exit code names the expectation that failed: 4
  // encryption, 5 decryption, 6 the mark after a short blob, 7 encryption again, 8 the piecewise
  // form.
  limitAddressSpace(size_t(1) << 20);
  unsigned char* out = nullptr;
  int length = 0;
  if (aes.encrypt(&out, &length, plain.data(), static_cast<int>(plain.size())) ||
      !aes.shortOfMemory()) {
    std::_Exit(4);
  }
  if (aes.decrypt(&out, &length, blob.data(), static_cast<int>(blob.size())) ||
      !aes.shortOfMemory() || !aes.isValid()) {
    std::_Exit(5);
  }
  // A later failure for another reason says so, whichever form records it.
  if (aes.decrypt(&out, &length, blob.data(), 5) || aes.shortOfMemory()) std::_Exit(6);
  if (aes.encrypt(&out, &length, plain.data(), static_cast<int>(plain.size())) ||
      !aes.shortOfMemory()) {
    std::_Exit(7);
  }
  XAES_DECRYPTION pieces;
  unsigned char piece[64];
  size_t produced = 0;
  // The piecewise form must start under the limit; its refused 33-byte update on a 32-byte blob is
  // bad input and must clear the mark that the last encryption set.
  if (!pieces.start(&aes, 32) || pieces.update(blob.data(), 33, piece, &produced) ||
      aes.shortOfMemory()) {
    std::_Exit(8);
  }
  std::_Exit(0);
}

TEST_F(XaesTest, ABlobWithoutMemoryIsAFailureForWantOfMemory) {
  // A block of the blob's size that earlier tests freed must not be there.
  const FreshDeathTestProcess fresh;
  // Runs in a child process; exit status 0 means every step behaved as expected.
  EXPECT_EXIT(cryptWithoutMemory(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(XaesTest, AnotherKeyGivesWrongBytesOfTheRightLength) {
  XAES aes(kKeyHex);
  XAES other(kOtherKeyHex);
  // A valid key decrypts any blob without complaint: the length is still n and only the bytes are
  // wrong.
  for (size_t n : {5, 16, 37}) {
    Bytes plain = pattern(n);
    Bytes wrong = decryptBytes(other, encryptBytes(aes, plain));
    EXPECT_EQ(wrong.size(), n);
    EXPECT_NE(wrong, plain);
  }
}

TEST_F(XaesTest, HexAndBase64FormsCarryTheBlobAndTheTextsNul) {
  XAES aes(kKeyHex);
  char* hex = aes.encryptSz2Hex("abc");
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(strlen(hex), 40u);  // 4 bytes (NUL included) + 16, as hex
  unsigned char* out = nullptr;
  int length = 0;
  ASSERT_TRUE(aes.decryptHex(&out, &length, hex));
  EXPECT_EQ(Bytes(out, out + length), Bytes({'a', 'b', 'c', 0}));
  free(out);
  free(hex);

  // Nineteen bytes give a 35-byte blob, whose Base64 is 12 groups of four, 48 characters with one
  // padding mark.
  char* b64 = aes.encryptBuf2Base64("0123456789abcdefXYZ", 19);
  ASSERT_NE(b64, nullptr);
  EXPECT_EQ(strlen(b64), 48u);  // 35 bytes
  ASSERT_TRUE(aes.decryptBase64(&out, &length, b64));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "0123456789abcdefXYZ");
  free(out);
  free(b64);

  // A buffer form adds no NUL: 2 + 16 = 18 bytes, 36 hex digits.
  char* hexBuf = aes.encryptBuf2Hex("xy", 2);
  char* b64Sz = aes.encryptSz2Base64("");
  ASSERT_NE(hexBuf, nullptr);
  ASSERT_NE(b64Sz, nullptr);
  EXPECT_EQ(strlen(hexBuf), 36u);
  // The empty text still carries its NUL, so it decrypts to one zero byte.
  ASSERT_TRUE(aes.decryptBase64(&out, &length, b64Sz));
  EXPECT_EQ(length, 1);
  EXPECT_EQ(out[0], 0);
  free(out);
  free(hexBuf);
  free(b64Sz);

  EXPECT_EQ(aes.encryptSz2Hex(nullptr), nullptr);
  EXPECT_EQ(aes.encryptSz2Base64(nullptr), nullptr);
  EXPECT_EQ(aes.encryptBuf2Hex(nullptr, 3), nullptr);
  // out aims at a local variable, so a refusal that wrote to it would show; bad hex and a null
  // text leave it as it was.
  unsigned char* untouched = reinterpret_cast<unsigned char*>(&length);
  out = untouched;
  EXPECT_FALSE(aes.decryptHex(&out, &length, "0G"));
  EXPECT_FALSE(aes.decryptHex(&out, &length, nullptr));
  EXPECT_EQ(out, untouched);
  EXPECT_FALSE(aes.decryptBase64(&out, &length, "!!!!"));
  // Hex of a blob that is too short decodes but is refused.
  EXPECT_FALSE(aes.decryptHex(&out, &length, "00112233"));
  EXPECT_EQ(aes.getLastCaveat(), "decrypt, encrypted stream is too short");
}

TEST_F(XaesTest, EncryptSzAndValidate) {
  XAES aes(kKeyHex);
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  int length = 0;
  EXPECT_FALSE(aes.encryptSz(&out, &length, nullptr));
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(aes.encryptSz(&out, &length, "hello"));
  EXPECT_EQ(length, 22);
  Bytes plain = decryptBytes(aes, Bytes(out, out + length));
  EXPECT_EQ(plain, Bytes({'h', 'e', 'l', 'l', 'o', 0}));
  free(out);

  // encryptValidate covers the empty, partial, whole-block and multi-block layouts, each at length
  // n + 16.
  for (size_t n : {0, 7, 16, 50}) {
    Bytes input = pattern(n);
    ASSERT_TRUE(aes.encryptValidate(&out, &length, bytesOf(input), static_cast<int>(n)));
    EXPECT_EQ(length, static_cast<int>(n) + 16);
    EXPECT_EQ(decryptBytes(aes, Bytes(out, out + length)), input);
    free(out);
  }
}

TEST_F(XaesTest, KeyTextsFromBytes) {
  // string2HexKey hex-encodes the text and pads with zeros to 64 digits or cuts to 64: five bytes
  // are refused, six accepted, 200 still accepted and 201 refused.
  EXPECT_EQ(XAES::string2HexKey("abcde"), "");
  EXPECT_EQ(XAES::string2HexKey("abcdef"), "616263646566" + std::string(52, '0'));
  std::string fortyDigits;
  for (int i = 0; i < 32; ++i) fortyDigits += "5A";
  EXPECT_EQ(XAES::string2HexKey(std::string(40, 'Z')), fortyDigits);  // 80 digits cut to 64
  EXPECT_EQ(XAES::string2HexKey(std::string(200, 'a')).size(), 64u);
  EXPECT_EQ(XAES::string2HexKey(std::string(201, 'a')), "");
  unsigned char bytes[6] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  // bin2HexKey pads the same way in upper case and gives an empty text for a null pointer.
  EXPECT_EQ(XAES::bin2HexKey(bytes, 6), "DEADBEEF0102" + std::string(52, '0'));
  EXPECT_EQ(XAES::bin2HexKey(nullptr, 6), "");
  // A derived key text makes a usable cipher.
  EXPECT_TRUE(XAES(XAES::string2HexKey("passphrase")).isValid());
}

TEST_F(XaesTest, BinaryObjectForms) {
  XAES aes(kKeyHex);
  Bytes plain = pattern(33);
  XBINOB in(static_cast<int>(plain.size()), plain.data());
  XBINOB blob;
  XBINOB back;
  ASSERT_TRUE(aes.encrypt(&blob, &in));
  EXPECT_EQ(blob.size(), 49);
  ASSERT_TRUE(aes.decrypt(&back, &blob));
  EXPECT_EQ(Bytes(back.data(), back.data() + back.size()), plain);

  // An object without bytes has a null data pointer and is refused; the
  // output keeps what it held.
  XBINOB empty;
  EXPECT_FALSE(aes.encrypt(&back, &empty));
  EXPECT_EQ(aes.getLastCaveat(), "encrypt, cleartext is NULL");
  EXPECT_FALSE(aes.decrypt(&back, &empty));
  EXPECT_FALSE(aes.decrypt(&back, nullptr));
  EXPECT_EQ(back.size(), 33);
}

// Stream forms write exactly the memory form's blob, also across the
// pieces in which they read.
TEST_F(XaesTest, StreamFormsMatchMemoryForms) {
  XAES aes(kKeyHex);
  // A fixed vector, so the file form and the memory form must produce the same blob byte for byte.
  ASSERT_TRUE(XAES::setInitVect(kVectorHex));
  const size_t piece = 1 << 20;
  // Besides the short layout and tails near 16 and 32, lengths sit on and around multiples of 1
  // MiB, including 17 past twice that.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                   size_t{32}, size_t{33}, size_t{48}, piece - 17, piece - 16, piece - 1, piece,
                   piece + 1, piece + 16, piece + 31, piece + 32, 2 * piece + 17}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Bytes plain = pattern(n, static_cast<unsigned>(n));
    Bytes blob = encryptBytes(aes, plain);
    TempFile plainFile, blobFile, backFile;
    plainFile.write(plain);
    FILE* in = fopen(plainFile.path.c_str(), "rb");
    FILE* out = fopen(blobFile.path.c_str(), "wb");
    ASSERT_TRUE(aes.encryptFile(in, out));
    fclose(in);
    fclose(out);
    EXPECT_TRUE(blobFile.read() == blob);

    in = fopen(blobFile.path.c_str(), "rb");
    out = fopen(backFile.path.c_str(), "wb");
    ASSERT_TRUE(aes.decryptFile(in, out));
    fclose(in);
    fclose(out);
    EXPECT_TRUE(backFile.read() == plain);
  }
}

TEST_F(XaesTest, StreamFormsRefuseWhatTheyCannotDo) {
  XAES aes(kKeyHex);
  TempFile shortFile, outFile;
  shortFile.write(pattern(15));
  FILE* in = fopen(shortFile.path.c_str(), "rb");
  FILE* out = fopen(outFile.path.c_str(), "wb");
  // A 15-byte file is too short for a blob, and nothing is written to the output.
  EXPECT_FALSE(aes.decryptFile(in, out));
  fclose(in);
  fclose(out);
  EXPECT_TRUE(outFile.read().empty());

  // A null stream is a caveat, not an error: the cipher stays valid.
  EXPECT_FALSE(aes.encryptFile(nullptr, stdout));
  EXPECT_EQ(aes.getLastCaveat(), "input or output file is NULL");
  EXPECT_FALSE(aes.decryptFile(stdin, nullptr));
  EXPECT_TRUE(aes.isValid());

  // Reading from a stream opened only for writing is a read error.
  FILE* writeOnly = fopen(outFile.path.c_str(), "wb");
  FILE* sink = fopen("/dev/null", "wb");
  EXPECT_FALSE(aes.encryptFile(writeOnly, sink));
  EXPECT_FALSE(aes.decryptFile(writeOnly, sink));
  fclose(writeOnly);
  // A full device fails the write.
  FILE* full = fopen("/dev/full", "wb");
  if (full != nullptr) {
    // Unbuffered, so the failing write shows in encryptFile's own calls rather than only at
    // fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    shortFile.write(pattern(100));
    in = fopen(shortFile.path.c_str(), "rb");
    EXPECT_FALSE(aes.encryptFile(in, full));
    fclose(in);
    fclose(full);
  }
  fclose(sink);

  XAES invalid("00");
  in = fopen(shortFile.path.c_str(), "rb");
  EXPECT_FALSE(invalid.encryptFile(in, stdout));
  EXPECT_FALSE(invalid.decryptFile(in, stdout));
  fclose(in);
}

// The blob decrypted in pieces of the given size; every call is checked to
// stay within the output room it was given.
Bytes decryptInPieces(XAES& aes, const Bytes& blob, size_t piece) {
  XAES_DECRYPTION decryption;
  EXPECT_TRUE(decryption.start(&aes, blob.size()));
  Bytes plain;
  Bytes out(piece + XAES_DECRYPTION::kExtraOutput);
  for (size_t at = 0; at < blob.size(); at += piece) {
    const size_t n = std::min(piece, blob.size() - at);
    size_t produced = 12345;
    EXPECT_TRUE(decryption.update(blob.data() + at, n, out.data(), &produced));
    EXPECT_LE(produced, n + XAES_DECRYPTION::kExtraOutput);
    plain.insert(plain.end(), out.begin(), out.begin() + static_cast<long>(produced));
  }
  EXPECT_EQ(decryption.remaining(), 0u);
  return plain;
}

TEST(XaesDecryption, PiecesOfAnySizeGiveWhatTheWholeBlobGives) {
  XAES aes(kKeyHex);
  std::vector<size_t> sizes;
  // Lengths 0 to 15 take the short layout, the rest whole blocks and every tail of 1 to 15 bytes;
  // pieces of 1, 3, 17 and 40 fall across block and tail edges.
  for (size_t n = 0; n <= 80; ++n) sizes.push_back(n);  // every stolen tail, the short layout
  sizes.push_back(1000003);
  for (size_t n : sizes) {
    const Bytes plain = pattern(n, static_cast<unsigned>(n + 1));
    const Bytes blob = encryptBytes(aes, plain);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{40}, blob.size()}) {
      if (n > 80 && piece < 16) continue;  // a million one-byte calls prove nothing more
      EXPECT_TRUE(decryptInPieces(aes, blob, piece) == plain) << n << " in pieces of " << piece;
    }
  }
}

TEST(XaesDecryption, RefusalsAreCaveatsOnTheCipher) {
  XAES aes(kKeyHex);
  XAES_DECRYPTION decryption;
  EXPECT_FALSE(decryption.start(&aes, 15));
  EXPECT_EQ(aes.getLastCaveat(), "decrypt, encrypted stream is too short");
  EXPECT_TRUE(aes.isValid());

  XAES invalid(std::string(63, '0'));
  EXPECT_FALSE(decryption.start(&invalid, 32));
  EXPECT_EQ(invalid.getLastCaveat(), "decrypt, object not valid");

  // More bytes than the blob holds end the decryption.
  const Bytes blob = encryptBytes(aes, pattern(20, 1));
  ASSERT_EQ(blob.size(), 36u);
  // The 36-byte blob is one byte longer than the 35 started; nothing is written, and the failure
  // ends the decryption, so even one more byte is refused.
  ASSERT_TRUE(decryption.start(&aes, 35));
  Bytes out(36 + XAES_DECRYPTION::kExtraOutput);
  size_t produced = 0;
  EXPECT_FALSE(decryption.update(blob.data(), 36, out.data(), &produced));
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(decryption.update(blob.data(), 1, out.data(), &produced));

  XAES_DECRYPTION unstarted;
  EXPECT_FALSE(unstarted.update(blob.data(), 1, out.data(), &produced));
}

}  // namespace
