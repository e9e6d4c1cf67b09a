// Test support for the chunk bodies: zlib streams made with zlib's own
// one-call compress, XAES blobs of them, dataset-like text and noise, the
// plain chunks worth trying, a sink that keeps what it is given and records
// the size of every piece, one that fills a buffer made beforehand, and
// ways to leave a process little memory or none at all. Header-only: it belongs to no
// library.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_sink.h"
#include "test_address_space.h"
#include "xaes.h"

inline const char kChunkTestKey[] =
    "8f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f";

inline std::string zlibCompress(const std::string& plain, int level = Z_DEFAULT_COMPRESSION) {
  uLongf length = compressBound(plain.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
                      reinterpret_cast<const Bytef*>(plain.data()), plain.size(), level),
            Z_OK);
  out.resize(length);
  return out;
}

inline std::string blobOf(XAES* cipher, const std::string& bytes) {
  static const unsigned char none = 0;
  unsigned char* out = nullptr;
  int length = 0;
  EXPECT_TRUE(cipher->encrypt(&out, &length,
                              bytes.empty() ? &none
                                            : reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size())));
  std::string blob(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  free(out);
  return blob;
}

inline std::string decryptBlob(XAES* cipher, const std::string& blob) {
  unsigned char* out = nullptr;
  int length = 0;
  EXPECT_TRUE(cipher->decrypt(&out, &length, reinterpret_cast<const unsigned char*>(blob.data()),
                              static_cast<int>(blob.size())));
  std::string plain(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  free(out);
  return plain;
}

// Record lines in tree text, so that compression behaves as on real data.
inline std::string chunkTestText(size_t n, unsigned seed = 1) {
  std::string text;
  unsigned state = seed;
  while (text.size() < n) {
    state = state * 1103515245u + 12345u;
    text += "[3&i#eid=" + std::to_string(1000000 + state % 9000000) + "&s#f_31_0_0=" +
            std::to_string(state % 2) + "&r#f_21001_0_0=" + std::to_string(state % 4000 / 100.0) +
            "]\n";
  }
  text.resize(n);
  return text;
}

// Bytes that zlib cannot shrink.
inline std::string chunkTestNoise(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Plain chunks whose bodies are worth working: none, tiny, a few lines,
// text and a run of one byte of several working pieces, and noise.
struct ChunkTestPlain {
  const char* what;
  std::string plain;
};

inline std::vector<ChunkTestPlain> chunkTestPlains() {
  return {{"no bytes", ""},
          {"one byte", "x"},
          {"a few lines", chunkTestText(3000)},
          {"text of many pieces", chunkTestText(3000000, 5)},
          {"one run of a byte", std::string(2000000, 'a')},  // tiny body, large output
          {"noise", chunkTestNoise(700000, 3)}};
}

// Keeps every byte, or refuses from the given piece on.
struct KeepingSink : CHUNK_SINK {
  explicit KeepingSink(size_t refuseFromPiece = SIZE_MAX) : refuse_from(refuseFromPiece) {}
  bool put(const unsigned char* bytes, size_t n) override {
    if (pieces.size() >= refuse_from) return false;
    pieces.push_back(n);
    kept.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  size_t refuse_from;
  std::string kept;
  std::vector<size_t> pieces;
};

// Fills a buffer made beforehand: takes no memory while it is given bytes.
struct FixedSink : CHUNK_SINK {
  explicit FixedSink(size_t capacity) : bytes(capacity, '\0') {}
  bool put(const unsigned char* piece, size_t n) override {
    if (n > bytes.size() - used) return false;
    memcpy(&bytes[used], piece, n);
    used += n;
    return true;
  }
  bool holds(const std::string& expected) const {
    return used == expected.size() && memcmp(bytes.data(), expected.data(), used) == 0;
  }
  std::string bytes;
  size_t used = 0;
};

// While it lives, a death test's statement runs in the test program started
// anew for it (gtest's "threadsafe" style) rather than in a fork of this
// process, so that the child's heap holds only what that test made: a fork
// inherits every block earlier tests freed, and one of those may answer an
// allocation that a limit set in the child was meant to refuse.
class FreshDeathTestProcess {
 public:
  FreshDeathTestProcess() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshDeathTestProcess() { GTEST_FLAG_SET(death_test_style, saved_); }
  FreshDeathTestProcess(const FreshDeathTestProcess&) = delete;
  FreshDeathTestProcess& operator=(const FreshDeathTestProcess&) = delete;

 private:
  std::string saved_;
};

// Runs under an address-space limit (test_address_space.h), in a child
// made fresh (FreshDeathTestProcess) where the free blocks must be few.
using test_address_space::limitAddressSpace;
using test_address_space::takeEveryByte;
