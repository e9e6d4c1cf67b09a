// SECRET_TEXT: a key, a key text or a password, whose bytes are overwritten
// before the memory that held them is given back or used again.
//
// Freed memory keeps its bytes until something else is written there, so a
// key held in a plain std::string leaves a copy behind in the heap when the
// string goes, grows or is given another value. Every copy of a secret the
// suite holds is one of these: destroying, clearing or reassigning one wipes
// its bytes first, growing one wipes the block it leaves, and a copy is a
// new block that is wiped in its turn. Pass them by reference: a copy is one
// more place the secret stands in.
//
// Interfaces that take or give a plain std::string (the cipher's key text, a
// serialised tree) are met through text(), which lends the held string
// without copying it, and through wipe()/adopt() for the strings they hand
// back.
//
// Ownership: the object owns its block; text() and data() are valid until
// the next change.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

class SECRET_TEXT {
 public:
  SECRET_TEXT() = default;
  SECRET_TEXT(const char* bytes, size_t length) { assign(bytes, length); }
  explicit SECRET_TEXT(const std::string& text) { assign(text.data(), text.size()); }
  explicit SECRET_TEXT(const char* text) { assign(text, std::strlen(text)); }
  SECRET_TEXT(const SECRET_TEXT& other) { assign(other.text_.data(), other.text_.size()); }
  SECRET_TEXT(SECRET_TEXT&& other);
  SECRET_TEXT& operator=(const SECRET_TEXT& other);
  SECRET_TEXT& operator=(SECRET_TEXT&& other);
  ~SECRET_TEXT() { wipe(&text_); }

  // Wipes what is held, then holds the length bytes (which must not lie in
  // this object's own block).
  void assign(const char* bytes, size_t length);
  void assign(const std::string& text) { assign(text.data(), text.size()); }
  // Appends; a block that must grow is wiped once its bytes are copied.
  void append(const char* bytes, size_t length);
  void append(const std::string& text) { append(text.data(), text.size()); }
  // Room for capacity bytes in one block, so that appending up to it moves
  // nothing (a block that must grow is wiped once its bytes are copied).
  void reserve(size_t capacity);
  // Wipes and empties; the block is kept for a later assign.
  void clear() { wipe(&text_); }
  // The first length bytes as a new secret (all of them when fewer).
  SECRET_TEXT prefix(size_t length) const;

  const std::string& text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](size_t at) const { return text_[at]; }
  bool operator==(const SECRET_TEXT& other) const { return text_ == other.text_; }
  bool operator!=(const SECRET_TEXT& other) const { return text_ != other.text_; }

  // Overwrites a plain string's characters and empties it, for the strings
  // that other interfaces hand back holding a secret.
  static void wipe(std::string* text);
  // A secret with the bytes of *text, which is then wiped.
  static SECRET_TEXT adopt(std::string* text);

 private:
  std::string text_;
};
