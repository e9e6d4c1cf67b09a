// The member base: name rules, reports through the owning tree, tags, and
// the getters and setters that refuse for every type that does not
// override them.
#include "rosebase.h"

#include <cstring>

#include "rosetta_format.h"

// An empty name gets both reports, the empty one first; any other refused name gets only the
// second. Either way the member turns invalid, and the name stays stored.
void ROSE_BASE::refuseName() {
  if (name_.empty()) {
    error(1, "name cannot be empty/blank");
    valid_ = false;
  }
  valid_ = false;
  error(1, "names must be alphanumeric+underscores only");
}

// ---- Reports ----

bool ROSE_BASE::error(int code, const std::string& message) const {
  // Without an owner nothing is reported and the result is false; otherwise the result is the
  // owner's.
  if (owner_ == nullptr) return false;
  return owner_->error(code, "ROSE_BASE exception for object \"" + name_ + "\" " + message);
}

bool ROSE_BASE::warning(int code, const std::string& message) const {
  if (owner_ == nullptr) return false;
  return owner_->warning(code, "ROSE_BASE exception for object \"" + name_ + "\" " + message);
}

void ROSE_BASE::sort() {}

// ---- Names ----

bool ROSE_BASE::rename(const std::string& newName) {
  // Empty is checked first only to give it its own message, since isAllowableName also refuses it;
  // on either refusal the old name stays and the member turns invalid.
  if (newName.empty()) {
    valid_ = false;
    error(1, "new_name cannot be empty/blank");
    return false;
  }
  if (!isAllowableName(newName)) {
    valid_ = false;
    error(1, "names must be alphanumeric+underscores only");
    return false;
  }
  name_ = newName;
  // The owner hears of the change only after the name is stored and lower-cased, so it sees the
  // final form.
  if (owner_ != nullptr && !owner_->isCaseSensitive()) ROSETTA::makeLowerCase(&name_);
  if (owner_ != nullptr) owner_->nameChanged(this);
  return true;
}

// Bytes compare unsigned through memcmp, and on a shared prefix the shorter name orders first:
// "ab" against "abc" finds two equal bytes and returns -1. other must not be null.
int ROSE_BASE::compareName(const ROSE_BASE* other) const {
  const std::string& a = name_;
  const std::string& b = other->name_;
  size_t common = a.size() < b.size() ? a.size() : b.size();
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- Tags ----

bool ROSE_BASE::attachTag(const std::string& tag) {
  // The set is made on the first tag; a duplicate tag leaves it unchanged and still returns true.
  if (!tags_) tags_.reset(new std::set<std::string>());
  tags_->insert(tag);
  return true;
}

bool ROSE_BASE::attachTagSet(const std::set<std::string>* tags) {
  if (tags == nullptr) return false;
  // Merging the member's own set into itself would add nothing, so it returns at once.
  if (tags == tags_.get()) return true;
  for (const std::string& tag : *tags) attachTag(tag);
  return true;
}

bool ROSE_BASE::hasTag(const std::string& tag) const {
  return tags_ && tags_->count(tag) != 0;
}

bool ROSE_BASE::removeTag(const std::string& tag) {
  // True whether or not the tag or the set existed.
  if (tags_) tags_->erase(tag);
  return true;
}

// ---- Refusing setters ----

bool ROSE_BASE::setFlag() {
  // Each refusing setter reports error 5 through the owner and returns false whatever the report's
  // result; the value, when given, goes into the message.
  error(5, "is not a Flag");
  return false;
}

bool ROSE_BASE::setInt(int value) {
  error(5, rosettaFormat("cannot accept integer (%d) value", value));
  return false;
}

bool ROSE_BASE::setLint(long long value) {
  error(5, rosettaFormat("cannot accept LINT (%lld) value", value));
  return false;
}

bool ROSE_BASE::setBool(bool value) {
  error(5, rosettaFormat("cannot accept bool (%s) value", value ? "True" : "False"));
  return false;
}

bool ROSE_BASE::setReal(double value) {
  error(5, rosettaFormat("cannot accept real (%lg) value", value));
  return false;
}

bool ROSE_BASE::setString(const std::string& value) {
  error(5, "cannot accept string value \"" + value + "\"");
  return false;
}

bool ROSE_BASE::setTime(const XTIME& value) {
  error(5, "cannot accept Time value \"" + value.iso() + "\"");
  return false;
}

bool ROSE_BASE::setRosetta(const ROSETTA* value) {
  error(5, rosettaFormat("cannot accept ROSETTA (%s) value", value ? "non-NULL" : "NULL"));
  return false;
}

// ---- Refusing getters ----

int ROSE_BASE::getInt() const {
  // Each refusing getter returns the tree's error value of its type after reporting error 5.
  error(5, "cannot return integer value");
  return ROSETTA::errorInt;
}

long long ROSE_BASE::getLint() const {
  error(5, "cannot return LINT value");
  return ROSETTA::errorLint;
}

bool ROSE_BASE::getBool() const {
  error(5, "cannot return bool value");
  return ROSETTA::errorBool;
}

double ROSE_BASE::getReal() const {
  error(5, "cannot return real value");
  return ROSETTA::errorReal;
}

XDATE ROSE_BASE::getDate() const {
  error(5, "cannot return Date value");
  return ROSETTA::errorDate;
}

XTIME ROSE_BASE::getTime() const {
  error(5, "cannot return Time value");
  return ROSETTA::errorTime;
}

XBINOB ROSE_BASE::getBinob() const {
  error(5, "cannot return Binob value");
  return ROSETTA::errorBinob;
}

ROSETTA* ROSE_BASE::getRosetta() const {
  error(5, "cannot return ROSETTA value");
  return ROSETTA::errorRosetta;
}
