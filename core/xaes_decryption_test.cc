/*
 * Checks that XAES_DECRYPTION, fed a blob in pieces, gives the same plaintext that XAES encrypted,
 * for every plaintext length up to 80 bytes and for one of about a million bytes. It also checks
 * that its refusals leave caveats on the cipher and end the decryption.
 */
#include "xaes_decryption.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const char kKey[] = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

// The same seed always gives the same bytes; each byte is bits 16 to 23 of a 32-bit linear
// congruential state.
Bytes pattern(size_t n, unsigned seed) {
  Bytes out(n);
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<unsigned char>(state >> 16);
  }
  return out;
}

Bytes blobOf(XAES& aes, const Bytes& plain) {
  // An empty plaintext is passed as the address of this byte, not as a null pointer, with length
  // 0.
  static const unsigned char none = 0;
  unsigned char* out = nullptr;
  int length = 0;
  EXPECT_TRUE(aes.encrypt(&out, &length, plain.empty() ? &none : plain.data(),
                          static_cast<int>(plain.size())));
  Bytes blob;
  if (out != nullptr && length > 0) blob.assign(out, out + length);
  free(out);
  return blob;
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
    // Not zero, so that for small pieces an update that never sets the count fails the bound check
    // below.
    size_t produced = 12345;
    EXPECT_TRUE(decryption.update(blob.data() + at, n, out.data(), &produced));
    EXPECT_LE(produced, n + XAES_DECRYPTION::kExtraOutput);
    plain.insert(plain.end(), out.begin(), out.begin() + static_cast<long>(produced));
  }
  EXPECT_EQ(decryption.remaining(), 0u);
  return plain;
}

TEST(XaesDecryption, PiecesOfAnySizeGiveWhatTheWholeBlobGives) {
  XAES aes(kKey);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 80; ++n) sizes.push_back(n);  // every stolen tail, the short layout
  sizes.push_back(1000003);
  for (size_t n : sizes) {
    const Bytes plain = pattern(n, static_cast<unsigned>(n + 1));
    const Bytes blob = blobOf(aes, plain);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{40}, blob.size()}) {
      if (n > 80 && piece < 16) continue;  // a million one-byte calls prove nothing more
      EXPECT_TRUE(decryptInPieces(aes, blob, piece) == plain) << n << " in pieces of " << piece;
    }
  }
}

TEST(XaesDecryption, RefusalsAreCaveatsOnTheCipher) {
  XAES aes(kKey);
  XAES_DECRYPTION decryption;
  // Fifteen bytes cannot hold the 16-byte vector; the refusal is only a caveat and leaves the
  // cipher valid.
  EXPECT_FALSE(decryption.start(&aes, 15));
  EXPECT_EQ(aes.getLastCaveat(), "decrypt, encrypted stream is too short");
  EXPECT_TRUE(aes.isValid());

  XAES invalid(std::string(63, '0'));
  EXPECT_FALSE(decryption.start(&invalid, 32));
  EXPECT_EQ(invalid.getLastCaveat(), "decrypt, object not valid");

  // More bytes than the blob holds end the decryption.
  const Bytes blob = blobOf(aes, pattern(20, 1));
  ASSERT_EQ(blob.size(), 36u);
  // A 20-byte plaintext gives a 36-byte blob, so starting at 35 makes the whole blob one byte too
  // many: nothing is written, and the failed call ends the decryption, so even the next call is
  // refused.
  ASSERT_TRUE(decryption.start(&aes, 35));
  Bytes out(36 + XAES_DECRYPTION::kExtraOutput);
  const Bytes& longer = blob;
  size_t produced = 0;
  EXPECT_FALSE(decryption.update(longer.data(), longer.size(), out.data(), &produced));
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(decryption.update(blob.data(), blob.size(), out.data(), &produced));

  XAES_DECRYPTION unstarted;
  EXPECT_FALSE(unstarted.update(blob.data(), 1, out.data(), &produced));
}

}  // namespace
