// XMD5: the suite's one message digest, MD5 as RFC 1321 defines it.
//
// Data can be given in chunks to an XMD5 object, or all at once to the
// static one-shot calls, which hash a byte buffer, a NUL-terminated string
// or a whole file. Results are 32 lower-case hexadecimal digits; the empty
// text means there is no digest (nothing added, bad arguments, or a file
// that is empty, missing or unreadable).
//
// The RFC's steps (init, append, process, finish) are exposed as statics on
// a plain md5_state_t so that callers can keep a running digest without an
// object. An XMD5 owns no memory and shares no state; copying it copies the
// running digest. One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct md5_state_t {
  uint32_t count[2];        // message length in bits, low word first
  uint32_t abcd[4];         // the state words A, B, C, D
  unsigned char buf[64];    // bytes of the incomplete block
};

struct XMD5_DIGEST {
  unsigned char digest[16];
  char hex[33];             // 32 lower-case hex digits and a NUL
};

class XMD5 {
 public:
  XMD5();
  ~XMD5();

  static void init(md5_state_t* state);
  // Does nothing for n <= 0.
  static void append(md5_state_t* state, const unsigned char* bytes, int n);
  // Compresses one 64-byte block; the block needs no particular alignment.
  static void process(md5_state_t* state, const unsigned char* block);
  static void finish(md5_state_t* state, unsigned char digest[16]);

  void reset();
  // False, with nothing changed, for a null pointer or a negative length.
  // A zero-length chunk is accepted and counted.
  bool addChunk(const unsigned char* bytes, int n);
  // Adds n bytes, however many, in chunks of the int lengths addChunk
  // takes; nothing (no chunk counted) for n = 0.
  void add(const void* bytes, size_t n);
  // The digest of everything added since the last reset, after which the
  // object starts afresh; the empty text when no chunk was accepted.
  std::string getResultHex();

  static bool calc(XMD5_DIGEST* out, const char* bytes, int n);
  static bool calcSz(XMD5_DIGEST* out, const char* text);
  static bool digest2hex(XMD5_DIGEST* out);
  // The empty string gives the digest of no bytes; null gives "".
  static std::string calcHex(const char* text);
  // Null or n <= 0 gives "".
  static std::string calcHex(const unsigned char* bytes, int n);
  // Digest of the whole file, or "" when it is empty, cannot be opened or a
  // read fails. byteCount may be null; when given it holds the bytes
  // hashed, and 0 whenever the result is "".
  static std::string calcFileHex(std::string fileName, long long* byteCount);
  // The same for an open stream, from its position to its end
  // (digestStream); the caller keeps the stream (a file opened with checks
  // of its own).
  static std::string calcStreamHex(FILE* stream, long long* byteCount);

 private:
  int chunk_count_;
  md5_state_t state_;
};
