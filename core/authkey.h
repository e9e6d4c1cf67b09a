// AUTH_KEY: reader of the user's key file and checker of key-file names.
//
// A key file is text: an application id line, then a key of 24 or 64 hex
// digits; blank lines and lines starting with anything but a letter, digit,
// hyphen or point may stand around them, and text after the token of a line
// is a comment. The object is built from the file name and keeps the id and
// the key behind its validity: a failure makes it invalid with a message
// (XERROR), and the getters then give 0 and empty texts.
//
// The object owns its copy of the key (a SECRET_TEXT, wiped when it goes);
// every buffer that held key text while reading is wiped before it is
// released. Callers own the copies the getters hand out, secrets as well.
#pragma once

#include <string>

#include "secret_text.h"
#include "xerror.h"

class AUTH_KEY : public XERROR {
 public:
  explicit AUTH_KEY(const std::string& fileName);
  ~AUTH_KEY() override;
  AUTH_KEY(const AUTH_KEY&) = delete;
  AUTH_KEY& operator=(const AUTH_KEY&) = delete;

  // The empty text when an id and a key were read and accepted, else the
  // message. Does not change validity by itself.
  std::string loadKey(const std::string& fileName);

  int getAppId() const;
  SECRET_TEXT getKey() const;
  SECRET_TEXT getKey24() const;

  // When on, negative application ids are accepted (repository debugging).
  static void setDebug(bool on);
  // The empty text for an acceptable name, else the message.
  static std::string validFilename(const std::string& name);

  static bool debug;

 private:
  void storeKey(SECRET_TEXT* candidate);

  int app_id_;
  SECRET_TEXT key_;
};
