// The date, date-time and binary-object members. Their text form is in
// rosebase_text.cc.
#include "rosebase.h"
#include "rosebase_internal.h"
#include "rosetta_values.h"

// ---- d ----

ROSE_XDATE::~ROSE_XDATE() = default;

// Builds a member for the given owner with the same name and date, and passes it through
// roseWithTags together with this one.
ROSE_BASE* ROSE_XDATE::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_XDATE(owner, getName(), value_), *this);
}

// Takes any XDATE, valid or not, and always returns true.
bool ROSE_XDATE::setDate(const XDATE& value) {
  value_ = value;
  return true;
}

XDATE ROSE_XDATE::getDate() const { return value_; }
XTIME ROSE_XDATE::getTime() const { return value_.asXTIME(); }
std::string ROSE_XDATE::getString() const { return rosetta_values::isoDate(value_); }

// ---- t ----

bool ROSE_XTIME::allow_deserialize_invalid = false;

// Process-wide: every ROSE_XTIME read that follows sees the new setting, while values already read
// stay as they are.
void ROSE_XTIME::setAllowDeserializeInvalid(bool allow) { allow_deserialize_invalid = allow; }
bool ROSE_XTIME::getAllowDeserializeInvalid() { return allow_deserialize_invalid; }

ROSE_XTIME::~ROSE_XTIME() = default;

ROSE_BASE* ROSE_XTIME::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_XTIME(owner, getName(), value_), *this);
}

// Like setDate, it stores the value as given and always returns true.
bool ROSE_XTIME::setTime(const XTIME& value) {
  value_ = value;
  return true;
}

XDATE ROSE_XTIME::getDate() const { return value_.asXDATE(); }
XTIME ROSE_XTIME::getTime() const { return value_; }
std::string ROSE_XTIME::getString() const { return rosetta_values::isoTime(value_); }

// ---- o ----

ROSE_XBINOB::ROSE_XBINOB(const ROSETTA* owner, const std::string& name, const XBINOB& value)
    : ROSE_COMMON<XBINOB>(owner, name, value) {}
ROSE_XBINOB::~ROSE_XBINOB() = default;

ROSE_BASE* ROSE_XBINOB::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_XBINOB(owner, getName(), value_), *this);
}

// Stores the object as given, invalid ones included, and always returns true.
bool ROSE_XBINOB::setBinob(const XBINOB& value) {
  value_ = value;
  return true;
}

XBINOB ROSE_XBINOB::getBinob() const { return value_; }
// The same base64 text as serializeOutValue, so the shown value and the written one agree.
std::string ROSE_XBINOB::getString() const { return value_.extractBase64(); }
