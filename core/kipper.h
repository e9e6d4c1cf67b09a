// KIPPER: zlib's one-call compress/uncompress behind integer status codes.
//
// Two faces: static functions on caller-supplied buffers, and a holder that
// owns one byte buffer and remembers the status of its last operation. The
// holder does not know whether its bytes are compressed: getCData
// compresses them, getUData uncompresses them, and neither changes them;
// the C/U letters of the set and read forms are only the caller's words.
//
// Every buffer handed out (static forms, byte and C-string forms of the
// getters) is malloc'd and belongs to the caller, who releases it with
// free(). The held buffer belongs to the holder. Byte counts are int, as in
// the formats that store them; anything longer is refused. Nothing is
// printed or thrown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class XBINOB;

class KIPPER {
 public:
  // Status codes (values are the interface).
  static constexpr int kNotSet = 0;
  static constexpr int kSuccess = 1;
  static constexpr int kNullSource = 2;       // null bytes, null or invalid XBINOB
  static constexpr int kBadLength = 3;        // length <= 0 to a set, negative or past int
  static constexpr int kFileError = 4;        // stream null, unsized, read/write/close error
  static constexpr int kCompressFailed = 5;
  static constexpr int kUncompressFailed = 6; // corrupt, truncated or oversized stream
  static constexpr int kNoMemory = 7;
  static constexpr int kNegativeWrite = 8;

  KIPPER();
  ~KIPPER();
  KIPPER(const KIPPER&) = delete;
  KIPPER& operator=(const KIPPER&) = delete;

  // Output is written only on success. No bytes in (n = 0, in may be null)
  // compress to a valid stream; a stream of no bytes uncompresses to a null
  // buffer of length 0.
  static int compress(unsigned char** out, int* outLen, const unsigned char* in, int n);
  static int uncompress(unsigned char** out, int* outLen, const unsigned char* in, int n);
  // On success out adopts the new buffer.
  static int compress(XBINOB* out, const XBINOB* in);
  static int uncompress(XBINOB* out, const XBINOB* in);

  bool isValid() const { return status_ == kSuccess; }
  int getStatus() const { return status_; }
  void mySetStatus(int status) { status_ = status; }

  // The C-string forms hold the characters and the terminating NUL.
  bool setUData(const unsigned char* bytes, int n);
  bool setUData(const char* text);
  bool setUData(const std::string& text);
  bool setUData(const std::vector<unsigned char>& bytes);
  bool setCData(const unsigned char* bytes, int n) { return setUData(bytes, n); }
  bool setCData(const char* text) { return setUData(text); }
  bool setCData(const std::string& text) { return setUData(text); }
  bool setCData(const std::vector<unsigned char>& bytes) { return setUData(bytes); }

  // The C-string forms add a NUL after the bytes. Outputs change only on
  // success.
  bool getCData(unsigned char** out, int* outLen);
  bool getCData(std::string* out);
  bool getCData(char** out);
  bool getCData(std::vector<unsigned char>* out);
  bool getUData(unsigned char** out, int* outLen);
  bool getUData(std::string* out);
  bool getUData(char** out);
  bool getUData(std::vector<unsigned char>* out);

  // The result is computed first; a path is opened (and so truncated) only
  // once there is something to write. binary picks "wb"/"rb" over "w"/"r".
  bool writeCFile(FILE* f);
  bool writeCFile(const std::string& path, bool binary);
  bool writeUFile(FILE* f);
  bool writeUFile(const std::string& path, bool binary);
  // Replace the held bytes with the rest of the stream; a failure leaves
  // the holder empty. An empty stream leaves nothing held, with success.
  bool readUFile(FILE* f);
  bool readUFile(const std::string& path, bool binary);
  bool readCFile(FILE* f) { return readUFile(f); }
  bool readCFile(const std::string& path, bool binary) { return readUFile(path, binary); }

  // MD5 hex text / hex dump of the held bytes; "(null)" when none are held.
  std::string getDigest() const;
  std::string getDump() const;

 private:
  using Transform = int (*)(unsigned char**, int*, const unsigned char*, int);

  bool finish(int status) {
    status_ = status;
    return isValid();
  }

  static bool myRealloc(unsigned char** block, size_t size);
  static void myFree(unsigned char** block);
  static long long myStrlen(const char* text);
  static long long myFilesize(FILE* f);
  static std::string myHexDump(const unsigned char* bytes, size_t n);
  bool mySetData(const unsigned char* bytes, long long n);
  int myWriteFile(FILE* f, const unsigned char* bytes, long long n);
  bool myReadFile(FILE* f);

  // The held bytes through compress or uncompress; status stored.
  bool transformHeld(Transform transform, unsigned char** out, int* outLen);
  bool transformHeld(Transform transform, char** out);
  bool writeTransformed(Transform transform, FILE* f);
  bool writeTransformed(Transform transform, const std::string& path, bool binary);

  int status_;
  unsigned char* held_;
  uint64_t held_length_;
};
