// The tree members whose values are the library's own value classes: a
// date (type d), a date-time (type t) and a binary object (type o). Kept
// apart from rosebase.h so that code which only handles members through
// ROSE_BASE does not depend on the date and binary-object headers.
//
// A ROSE_XBINOB shares its object's byte buffer with the objects it was
// made or set from (copy on write); the member owns its share.
#pragma once

#include <string>

#include "rosebase.h"
#include "xbinob.h"
#include "xtime.h"

class ROSE_XDATE : public ROSE_COMMON<XDATE> {
 public:
  ROSE_XDATE(const ROSETTA* owner, const std::string& name, const XDATE& value);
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
  ROSE_XTIME(const ROSETTA* owner, const std::string& name, const XTIME& value);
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
