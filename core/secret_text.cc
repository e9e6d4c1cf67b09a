#include "secret_text.h"

#include <openssl/crypto.h>

void SECRET_TEXT::wipe(std::string* text) {
  // The whole block, not only the characters in use: a shorter value
  // assigned earlier may have left the tail of a longer one behind it.
  if (text->capacity() > 0) OPENSSL_cleanse(&(*text)[0], text->capacity());
  text->clear();
}

SECRET_TEXT SECRET_TEXT::adopt(std::string* text) {
  SECRET_TEXT secret(*text);
  wipe(text);
  return secret;
}

// A move copies and wipes: std::string's own move and swap copy a short
// text's bytes through buffers inside the objects (and on the stack) and
// leave them there.
SECRET_TEXT::SECRET_TEXT(SECRET_TEXT&& other) : SECRET_TEXT() {
  *this = std::move(other);
}

SECRET_TEXT& SECRET_TEXT::operator=(const SECRET_TEXT& other) {
  if (this != &other) assign(other.text_.data(), other.text_.size());
  return *this;
}

SECRET_TEXT& SECRET_TEXT::operator=(SECRET_TEXT&& other) {
  if (this != &other) {
    assign(other.text_.data(), other.text_.size());
    other.clear();
  }
  return *this;
}

void SECRET_TEXT::assign(const char* bytes, size_t length) {
  wipe(&text_);
  append(bytes, length);
}

void SECRET_TEXT::reserve(size_t capacity) {
  if (capacity <= text_.capacity()) return;
  std::string grown;
  grown.reserve(capacity);
  grown.append(text_);
  wipe(&text_);
  text_.swap(grown);
}

void SECRET_TEXT::append(const char* bytes, size_t length) {
  reserve(text_.size() + length);
  text_.append(bytes, length);
}

SECRET_TEXT SECRET_TEXT::prefix(size_t length) const {
  return SECRET_TEXT(text_.data(), length < text_.size() ? length : text_.size());
}
