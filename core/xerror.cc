/*
 * Keeps the error and caveat lists behind XERROR. setInvalid marks the object invalid and appends
 * the message. It then passes the creator name and message to the calling thread's callback if one
 * is set, or else to the process-wide one, and throws when the switch is on. Caveats are only
 * appended. setValid restores validity and keeps both lists, while resetXError also empties them.
 * The callback and the switch are statics shared by every object.
 */
#include "xerror.h"

#include <cerrno>

XERROR_CALLBACK XERROR::errorCallBack = nullptr;
// Each thread starts with its own null copy, so setting it affects only that thread.
thread_local XERROR_CALLBACK XERROR::threadCallBack = nullptr;
bool XERROR::use_exceptions = false;

XERROR::XERROR() : XERROR("XERROR") {}

XERROR::XERROR(std::string creatorName)
    : creator_name_(std::move(creatorName)), valid_(true) {}

XERROR::~XERROR() = default;

bool XERROR::isValid() const { return valid_; }

bool XERROR::hasCaveats() const { return !caveats_.empty(); }

int XERROR::getNErrors() const { return static_cast<int>(errors_.size()); }

int XERROR::getNCaveats() const { return static_cast<int>(caveats_.size()); }

// Both "last" getters go through the virtual counters, as a derived class
// that overrides a counter expects.
std::string XERROR::getLastError() const {
  int count = getNErrors();
  // No errors gives the empty text; the upper bound keeps an overriding counter from indexing past
  // the list.
  if (count <= 0 || count > static_cast<int>(errors_.size())) return "";
  return errors_[count - 1];
}

std::string XERROR::getLastCaveat() const {
  int count = getNCaveats();
  if (count <= 0 || count > static_cast<int>(caveats_.size())) return "";
  return caveats_[count - 1];
}

void XERROR::setInvalid(std::string message) const {
  valid_ = false;
  errors_.push_back(message);
  const XERROR_CALLBACK callback = threadCallBack != nullptr ? threadCallBack : errorCallBack;
  if (callback != nullptr) {
    try {
      callback(creator_name_, message);
    } catch (...) {
      // Whatever the callback throws becomes this fixed text, after the error is recorded and
      // before the switch is checked.
      throw std::string("Failed XERROR::errorCallBack");
    }
  }
  if (use_exceptions) throw creator_name_ + " exception: " + message;
}

void XERROR::setCaveat(std::string message) const {
  caveats_.push_back(std::move(message));
}

void XERROR::setValid() { valid_ = true; }

void XERROR::resetXError() {
  setValid();
  errors_.clear();
  caveats_.clear();
}

void XERROR::setErrorCallBack(XERROR_CALLBACK callback) { errorCallBack = callback; }

void XERROR::useExceptions(bool on) { use_exceptions = on; }

bool XERROR::usingExceptions() { return use_exceptions; }

std::string XERROR::translateErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return "ENOENT";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case ENOSPC: return "ENOSPC";
    case EROFS: return "EROFS";
    case EMLINK: return "EMLINK";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ELOOP: return "ELOOP";
    case EOVERFLOW: return "EOVERFLOW";
    default: return "UNKNOWN";
  }
}
