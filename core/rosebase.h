// The member classes of a ROSETTA tree. A member is one named value of one
// of ten types, each with a type letter:
//   f ROSE_FLAG     no value        i ROSE_INT      int
//   l ROSE_LINT     long long       b ROSE_BOOL     bool
//   r ROSE_REAL     double          s ROSE_STRING   std::string (any bytes)
//   d ROSE_XDATE    XDATE           t ROSE_XTIME    XTIME
//   o ROSE_XBINOB   XBINOB          R ROSE_ROSETTA  an owned nested ROSETTA
//
// Every member points back to the tree that holds it (its owner, never
// owned by the member), takes the owner's case rule for its name and
// reports every error and warning through it, prefixed with
// "ROSE_BASE exception for object \"<name>\" ". A member owns its tag set
// and, for type R, its nested tree. The tree owns its members. A ROSE_XBINOB
// shares its object's byte buffer with the objects it was made or set from
// (copy on write) and owns its share.
//
// The getters and setters of the base refuse with error 5 and the tree's
// error value; each class overrides those it supports, and conversions go
// only where the table of the class says (no getter parses text).
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "rosetta.h"

// The bytes of a member name: ASCII letters, digits and "_".
struct ROSE_NAME_BYTES {
  bool allowed[256] = {};
  constexpr ROSE_NAME_BYTES() {
    for (int c = 0; c < 256; ++c) {
      allowed[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
    }
  }
};
inline constexpr ROSE_NAME_BYTES kRoseNameBytes{};

class ROSE_BASE {
 public:
  // Stores owner and name, then checks the name: an empty or not allowable
  // name reports error 1 and leaves the member invalid; in a tree that is
  // not case-sensitive the name is stored in lower case. Inline: a record
  // read makes thousands of members.
  ROSE_BASE(const ROSETTA* owner, const std::string& name)
      : name_(name), valid_(true), owner_(owner) {
    if (!isAllowableName(name_)) refuseName();
    if (owner_ != nullptr && !owner_->isCaseSensitive()) ROSETTA::makeLowerCase(&name_);
  }
  ROSE_BASE(const ROSE_BASE&) = delete;
  ROSE_BASE& operator=(const ROSE_BASE&) = delete;
  // Inline, so that each member class's destructor includes it.
  virtual ~ROSE_BASE() = default;

  // Members are made and destroyed by the thousand for every record read;
  // their memory is kept for the next ones (rosebase_pool.cc).
  static void* operator new(std::size_t size);
  static void operator delete(void* memory, std::size_t size) noexcept;

  // ---- Reports through the owner (prefixed with the member's name) ----
  virtual bool warning(int code, const std::string& message) const;
  virtual bool error(int code, const std::string& message) const;
  // Error 7 of a refused text value, without the member prefix.
  virtual bool errorSerializeIn(const char* value) const;

  virtual void sort();
  virtual char type() const = 0;
  // Same type letter and equal value; names and tags are not compared.
  virtual bool equalValue(const ROSE_BASE* other) const = 0;
  // A new member of the same class for the owner given (the name checks
  // run again for it), with the same value and tags; the caller owns it.
  virtual ROSE_BASE* copy(const ROSETTA* owner) const = 0;

  // ---- Text form: "<letter>#<name>=<value>" ----
  virtual std::string serializeOut() const;
  virtual std::string serializeOutValue() const = 0;
  // ---- XML export (defined with the tree's XML export) ----
  virtual std::string exportXML() const;
  virtual std::string exportFlatXML(const std::string& prefix) const;
  virtual std::string exportXMLValue() const;
  // Parses a value of the text form; false refuses it (the member turns
  // invalid and reports error 7).
  virtual bool serializeInValue(const char* value) = 0;

  // ---- Setters (the base refuses with error 5 and returns false) ----
  virtual bool setFlag();
  virtual bool setInt(int value);
  virtual bool setLint(long long value);
  virtual bool setBool(bool value);
  virtual bool setReal(double value);
  virtual bool setString(const std::string& value);
  virtual bool setTime(const XTIME& value);
  // Stores a deep copy of the tree (an empty tree for null).
  virtual bool setRosetta(const ROSETTA* value);

  // ---- Getters (the base refuses with error 5 and the error value) ----
  virtual int getInt() const;
  virtual long long getLint() const;
  virtual bool getBool() const;
  virtual double getReal() const;
  // The value's text form; works on every member.
  virtual std::string getString() const = 0;
  virtual XDATE getDate() const;
  virtual XTIME getTime() const;
  virtual XBINOB getBinob() const;
  // A new deep copy of the nested tree (the caller deletes it), or null.
  virtual ROSETTA* getRosetta() const;

  // ---- Name and state ----
  bool isValid() const { return valid_; }
  const std::string& getName() const { return name_; }
  const ROSETTA* getOwner() const { return owner_; }
  // Checks and sets the name (lower-cased in a case-insensitive owner). It
  // does not check that the name is unused: ROSETTA::rename does.
  bool rename(const std::string& newName);
  static bool isAllowableName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
      if (!kRoseNameBytes.allowed[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }
  // Byte-wise (unsigned) comparison; a prefix orders first.
  int compareName(const ROSE_BASE* other) const;
  bool lessThan(const ROSE_BASE* other) const { return compareName(other) < 0; }
  bool greaterThan(const ROSE_BASE* other) const { return compareName(other) > 0; }

  // ---- Tags: a set of words, in memory only ----
  bool attachTag(const std::string& tag);
  bool attachTagSet(const std::set<std::string>* tags);
  bool hasTag(const std::string& tag) const;
  bool removeTag(const std::string& tag);
  const std::set<std::string>* tagPtr() const { return tags_.get(); }

  // ---- Assignment forms: the result of the setter they call ----
  bool operator=(int value) { return setInt(value); }
  bool operator=(bool value) { return setBool(value); }
  bool operator=(double value) { return setReal(value); }
  bool operator=(const std::string& value) { return setString(value); }
  // Without it a string literal would convert to bool and call setBool.
  bool operator=(const char* value) { return setString(value ? value : ""); }
  bool operator=(const XTIME& value) { return setTime(value); }
  bool operator=(const ROSETTA& value) { return setRosetta(&value); }
  bool setRosetta(const ROSETTA& value) { return setRosetta(&value); }

  // ---- Escaping of text values ----
  // Writes the escaped bytes of text (up to its NUL) and a NUL into out,
  // which must hold 3 * strlen(text) + 1 bytes.
  void encodeURL(const char* text, char* out) const;
  // Unescapes in place; false when a warning was issued and its report
  // returned false.
  bool decodeURL(char* value) const;
  static bool isPlainCharacter(char c);
  // The value of two hexadecimal digits, or -1 after reporting error 666.
  int unhex(const char* digits) const;
  // Writes the two upper-case hexadecimal digits of the byte (no NUL).
  void tohex(char byte, char* out) const;

 protected:
  void setValidFlag(bool valid) { valid_ = valid; }

 private:
  // The reports of a name that breaks the rules; the member turns invalid.
  void refuseName();

  std::unique_ptr<std::set<std::string>> tags_;
  std::string name_;
  bool valid_;
  const ROSETTA* owner_;
};

// Holds one value of type T.
template <typename T>
class ROSE_COMMON : public ROSE_BASE {
 public:
  ROSE_COMMON(const ROSETTA* owner, const std::string& name, T value)
      : ROSE_BASE(owner, name), value_(std::move(value)) {}
  using ROSE_BASE::operator=;
  ~ROSE_COMMON() override = default;

  bool equalValue(const ROSE_BASE* other) const override {
    if (other == nullptr || other->type() != type()) return false;
    return static_cast<const ROSE_COMMON<T>*>(other)->value_ == value_;
  }
  const T& getValue() const { return value_; }

 protected:
  T value_;
};

class ROSE_FLAG : public ROSE_BASE {
 public:
  ROSE_FLAG(const ROSETTA* owner, const std::string& name) : ROSE_BASE(owner, name) {}
  using ROSE_BASE::operator=;
  ~ROSE_FLAG() override;
  char type() const override { return 'f'; }
  bool equalValue(const ROSE_BASE* other) const override;
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  bool setFlag() override;
  std::string getString() const override;
};

class ROSE_INT : public ROSE_COMMON<int> {
 public:
  ROSE_INT(const ROSETTA* owner, const std::string& name, int value)
      : ROSE_COMMON<int>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_INT() override;
  char type() const override { return 'i'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  bool setInt(int value) override;
  int getInt() const override;
  long long getLint() const override;
  double getReal() const override;
  std::string getString() const override;
};

class ROSE_LINT : public ROSE_COMMON<long long> {
 public:
  ROSE_LINT(const ROSETTA* owner, const std::string& name, long long value)
      : ROSE_COMMON<long long>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_LINT() override;
  char type() const override { return 'l'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  bool setLint(long long value) override;
  long long getLint() const override;
  double getReal() const override;
  std::string getString() const override;
};

class ROSE_BOOL : public ROSE_COMMON<bool> {
 public:
  ROSE_BOOL(const ROSETTA* owner, const std::string& name, bool value)
      : ROSE_COMMON<bool>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_BOOL() override;
  char type() const override { return 'b'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  bool setBool(bool value) override;
  int getInt() const override;
  bool getBool() const override;
  std::string getString() const override;
};

class ROSE_REAL : public ROSE_COMMON<double> {
 public:
  ROSE_REAL(const ROSETTA* owner, const std::string& name, double value)
      : ROSE_COMMON<double>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_REAL() override;
  char type() const override { return 'r'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  bool setReal(double value) override;
  double getReal() const override;
  std::string getString() const override;
};

class ROSE_STRING : public ROSE_COMMON<std::string> {
 public:
  ROSE_STRING(const ROSETTA* owner, const std::string& name, const std::string& value)
      : ROSE_COMMON<std::string>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_STRING() override;
  char type() const override { return 's'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  std::string exportXMLValue() const override;
  bool serializeInValue(const char* value) override;
  bool setString(const std::string& value) override;
  std::string getString() const override;
  // The stored text itself, owned by the member.
  virtual std::string* pointerString() const;
};

// Owns its nested tree: deleted with the member, replaced by setRosetta.
class ROSE_ROSETTA : public ROSE_COMMON<std::unique_ptr<ROSETTA>> {
 public:
  // Stores a new deep copy of tree (an empty tree for null).
  ROSE_ROSETTA(const ROSETTA* owner, const std::string& name, const ROSETTA* tree);
  // No nested tree yet: for ROSETTA::attachSubRosetta, which adopts one.
  ROSE_ROSETTA(const ROSETTA* owner, const std::string& name);
  using ROSE_BASE::operator=;
  using ROSE_BASE::setRosetta;
  ~ROSE_ROSETTA() override;
  char type() const override { return 'R'; }
  void sort() override;
  bool equalValue(const ROSE_BASE* other) const override;
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  std::string exportXML() const override;
  std::string exportFlatXML(const std::string& prefix) const override;
  bool serializeInValue(const char* value) override;
  // Copies the tree before the current one goes, so the tree may be the
  // member's own nested tree or lie inside it.
  bool setRosetta(const ROSETTA* value) override;
  ROSETTA* getRosetta() const override;
  std::string getString() const override;

  // The nested tree itself, owned by the member (null only before
  // adoptRosetta on a member made without a tree).
  ROSETTA* pointerRosetta() const { return value_.get(); }
  // Takes the tree over as the nested tree; the old one is destroyed unless
  // it is the same tree.
  void adoptRosetta(ROSETTA* tree);
  // For the tree's text reader, which reads nested trees within its own
  // pass over the text: a nested tree that did not read cleanly leaves the
  // member invalid, as serializeInValue would.
  void andValid(bool nestedValid) {
    if (!nestedValid) setValidFlag(false);
  }
};

class ROSE_XDATE : public ROSE_COMMON<XDATE> {
 public:
  ROSE_XDATE(const ROSETTA* owner, const std::string& name, const XDATE& value)
      : ROSE_COMMON<XDATE>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_XDATE() override;
  char type() const override { return 'd'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  XDATE getDate() const override;
  // The date at 00:00:00.
  XTIME getTime() const override;
  std::string getString() const override;
  virtual bool setDate(const XDATE& value);
  XDATE* pointerDate() { return &value_; }
};

class ROSE_XTIME : public ROSE_COMMON<XTIME> {
 public:
  ROSE_XTIME(const ROSETTA* owner, const std::string& name, const XTIME& value)
      : ROSE_COMMON<XTIME>(owner, name, value) {}
  using ROSE_BASE::operator=;
  ~ROSE_XTIME() override;
  char type() const override { return 't'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  // While allow_deserialize_invalid is on, the text "ERROR" reads as a valid
  // member holding a date-time whose six fields are all -1.
  bool serializeInValue(const char* value) override;
  bool setTime(const XTIME& value) override;
  // The date part.
  XDATE getDate() const override;
  XTIME getTime() const override;
  std::string getString() const override;
  XTIME* pointerTime() { return &value_; }

  static bool allow_deserialize_invalid;
  static void setAllowDeserializeInvalid(bool allow);
  static bool getAllowDeserializeInvalid();
};

class ROSE_XBINOB : public ROSE_COMMON<XBINOB> {
 public:
  // Shares the given object's bytes; a copy of an invalid object is invalid.
  ROSE_XBINOB(const ROSETTA* owner, const std::string& name, const XBINOB& value);
  using ROSE_BASE::operator=;
  ~ROSE_XBINOB() override;
  char type() const override { return 'o'; }
  ROSE_BASE* copy(const ROSETTA* owner) const override;
  std::string serializeOutValue() const override;
  bool serializeInValue(const char* value) override;
  XBINOB getBinob() const override;
  std::string getString() const override;
  virtual bool setBinob(const XBINOB& value);
  XBINOB* pointerBinob() { return &value_; }
};
