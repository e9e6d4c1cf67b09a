// The flag, number and text members: construction, copying, comparison and
// the getters and setters each type supports. Their text form is in
// rosebase_text.cc.
#include "rosebase.h"
#include "rosebase_internal.h"
#include "rosetta_values.h"

// ---- f ----

ROSE_FLAG::~ROSE_FLAG() = default;

bool ROSE_FLAG::equalValue(const ROSE_BASE* other) const {
  return other != nullptr && other->type() == 'f';
}

ROSE_BASE* ROSE_FLAG::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_FLAG(owner, getName()), *this);
}

bool ROSE_FLAG::setFlag() { return true; }
std::string ROSE_FLAG::getString() const { return ""; }

// ---- i ----

ROSE_INT::~ROSE_INT() = default;

ROSE_BASE* ROSE_INT::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_INT(owner, getName(), value_), *this);
}

bool ROSE_INT::setInt(int value) {
  value_ = value;
  return true;
}

int ROSE_INT::getInt() const { return value_; }
long long ROSE_INT::getLint() const { return value_; }
double ROSE_INT::getReal() const { return value_; }
std::string ROSE_INT::getString() const { return rosetta_values::formatInteger(value_); }

// ---- l ----

ROSE_LINT::~ROSE_LINT() = default;

ROSE_BASE* ROSE_LINT::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_LINT(owner, getName(), value_), *this);
}

bool ROSE_LINT::setLint(long long value) {
  value_ = value;
  return true;
}

long long ROSE_LINT::getLint() const { return value_; }
double ROSE_LINT::getReal() const { return static_cast<double>(value_); }
std::string ROSE_LINT::getString() const { return rosetta_values::formatInteger(value_); }

// ---- b ----

ROSE_BOOL::~ROSE_BOOL() = default;

ROSE_BASE* ROSE_BOOL::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_BOOL(owner, getName(), value_), *this);
}

bool ROSE_BOOL::setBool(bool value) {
  value_ = value;
  return true;
}

int ROSE_BOOL::getInt() const { return value_ ? 1 : 0; }
bool ROSE_BOOL::getBool() const { return value_; }
std::string ROSE_BOOL::getString() const { return value_ ? "T" : "F"; }

// ---- r ----

ROSE_REAL::~ROSE_REAL() = default;

ROSE_BASE* ROSE_REAL::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_REAL(owner, getName(), value_), *this);
}

bool ROSE_REAL::setReal(double value) {
  value_ = value;
  return true;
}

double ROSE_REAL::getReal() const { return value_; }
std::string ROSE_REAL::getString() const { return rosetta_values::formatReal(value_, 16); }

// ---- s ----

ROSE_STRING::~ROSE_STRING() = default;

ROSE_BASE* ROSE_STRING::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_STRING(owner, getName(), value_), *this);
}

bool ROSE_STRING::setString(const std::string& value) {
  value_ = value;
  return true;
}

std::string ROSE_STRING::getString() const { return value_; }

// Members are only ever made with new, never as const objects, so handing
// out a writable address of the stored text is sound.
std::string* ROSE_STRING::pointerString() const { return const_cast<std::string*>(&value_); }
