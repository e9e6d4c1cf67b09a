// XBINOB: the library's value type for a block of bytes.
//
// Copies are cheap: every copy shares one reference-counted buffer, XBV, and
// an object takes a private copy only when it is about to change a shared
// buffer in place (copy on write). An object may also hold no buffer at all
// ("no content"); it then behaves as one holding 0 bytes, except that it
// equals only another object without content.
//
// Ownership: each holder of an XBV holds one reference, and the buffer with
// its bytes is freed when the last reference is dropped. A block handed to
// acquire() must come from malloc and belongs to the object from then on;
// blocks handed out by extract() are malloc'd and belong to the caller.
//
// Failures are reported through XERROR (creator name "XBINOB"). Lengths are
// int, as in every format that stores them: nothing may grow past INT_MAX
// bytes, and any change that would is refused rather than wrapped.
// Reference counts are plain ints: objects sharing a buffer stay on one
// thread.
#pragma once

#include <cstdio>
#include <string>

#include "xerror.h"

// The shared byte buffer. Used only by XBINOB.
class XBV {
 public:
  XBV();
  // Adopts a malloc'd block of n bytes (n >= 0); the block may be null when
  // n is 0.
  XBV(int n, unsigned char* data);
  // A private copy of other's bytes. If the copy cannot be allocated the new
  // buffer holds nothing, which callers detect by comparing sizes.
  explicit XBV(XBV* other);
  ~XBV();

  XBV(const XBV&) = delete;
  XBV& operator=(const XBV&) = delete;

  // Adds one reference to a non-null buffer; returns its argument.
  static XBV* acquire(XBV* buffer);
  // Drops one reference of a non-null buffer, deleting it when none is left;
  // always nulls the pointer.
  static void relinquish(XBV** buffer);

  int size() const { return length_; }
  const unsigned char* data() const { return data_; }
  int getRefCount() const { return ref_count_; }

  // Grows the block and copies n bytes behind the old ones. False, with the
  // content unchanged, for bad arguments or when the block cannot grow
  // (including growth past INT_MAX bytes).
  bool append(int n, const unsigned char* bytes);
  // Copies n bytes to position pos of the existing bytes; never grows.
  bool overwriteSegment(const unsigned char* bytes, int pos, int n);

  // Same buffer (two nulls included), or both non-null with equal bytes.
  static bool equivalent(const XBV* a, const XBV* b);

 private:
  int ref_count_;
  int length_;
  unsigned char* data_;  // malloc'd; may be one byte longer than length_
};

class XBINOB : public XERROR {
 public:
  // Valid, holding an empty buffer.
  XBINOB();
  // No content, then insert(n, bytes): a negative n leaves it invalid and
  // without content (the tree's error value is made this way).
  XBINOB(int n, const unsigned char* bytes);
  // Shares other's buffer; a copy of an invalid object is itself invalid
  // ("copy of invalid object") and holds no content.
  XBINOB(const XBINOB& other);
  XBINOB& operator=(const XBINOB& other);
  ~XBINOB() override;

  void setInvalid(std::string message) const override;

  int size() const;
  // Null when there are no bytes.
  const unsigned char* data() const;
  bool empty() const;

  // Drops the content and every message: valid, no content.
  void clear();
  // Adopts a malloc'd block of n bytes as the new content; validity is left
  // as it was.
  bool acquire(int n, unsigned char* bytes);
  // Replaces the content by a copy of the bytes; validity is left as it was.
  bool insert(int n, const unsigned char* bytes);
  bool insert(const XBINOB& other);
  // Both clear first, so afterwards validity reflects the decoding alone.
  bool insertHex(const std::string& hex);
  bool insertBase64(const std::string& b64);
  // Reads the stream to its end as the new content.
  bool insertFile(FILE* f);

  // Refused on an invalid object. Copies a shared buffer before changing it.
  bool append(int n, const unsigned char* bytes);
  bool append(const XBINOB& other);
  bool overwriteSegment(const unsigned char* bytes, int pos, int n);

  // Compares content only; validity plays no part.
  bool isEqual(const XBINOB& other) const;
  bool operator==(const XBINOB& other) const { return isEqual(other); }
  bool operator!=(const XBINOB& other) const { return !isEqual(other); }

  // A malloc'd copy of the bytes for the caller (n = 0 and null when there
  // are none); false, with n = -1, for an invalid object.
  bool extract(int* n, unsigned char** bytes) const;
  // An invalid object gives "!" and a caveat, never data.
  std::string extractHex() const;
  std::string extractBase64() const;
  bool extractFile(FILE* f) const;

 private:
  // Gives this object a buffer it alone holds, creating an empty one when it
  // has no content. False when the private copy cannot be allocated.
  bool makePrivate();
  // Replaces the content by a new buffer adopting the block.
  void adopt(int n, unsigned char* bytes);

  XBV* buffer_;
};
