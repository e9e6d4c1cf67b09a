// Reading a tree: typed getters by path and by index, with and without a
// default, addresses of stored values, type tests, tags and comparison.
// Each operation finds its member and leaves the value work, conversions
// and type refusals included, to the member's own getter.
#include "rosebase.h"

// The four getters of one type: by path (a miss is reported), by index (out
// of range is reported with "<name>, index out-of-range"), and the two
// default forms, which report nothing for the miss. Class types take their
// default by const reference, scalars by value.
#define ROSETTA_TYPED_GETTERS(Type, Name, ErrorValue)                           \
  Type ROSETTA::Name(const std::string& path) const {                          \
    const ROSE_BASE* member = locate(path, true);                              \
    return member != nullptr ? member->Name() : Type(ErrorValue);              \
  }                                                                            \
  Type ROSETTA::Name(int index) const {                                        \
    const ROSE_BASE* member = atReported(index, #Name);                        \
    return member != nullptr ? member->Name() : Type(ErrorValue);              \
  }                                                                            \
  Type ROSETTA::Name##Default(const std::string& path, const Type& def) const { \
    const ROSE_BASE* member = locate(path, false);                             \
    return member != nullptr ? member->Name() : def;                           \
  }                                                                            \
  Type ROSETTA::Name##Default(int index, const Type& def) const {              \
    const ROSE_BASE* member = at(index);                                       \
    return member != nullptr ? member->Name() : def;                           \
  }

// Same four forms as above for scalar and pointer types: ErrorValue is returned as it stands and
// the default is taken by value. A miss or a bad index only picks between ErrorValue and the
// default. A present member of the wrong type still goes to member->Name(), so any refusal and its
// report come from the member, and the default does not cover it.
#define ROSETTA_SCALAR_GETTERS(Type, Name, ErrorValue)                          \
  Type ROSETTA::Name(const std::string& path) const {                          \
    const ROSE_BASE* member = locate(path, true);                              \
    return member != nullptr ? member->Name() : ErrorValue;                    \
  }                                                                            \
  Type ROSETTA::Name(int index) const {                                        \
    const ROSE_BASE* member = atReported(index, #Name);                        \
    return member != nullptr ? member->Name() : ErrorValue;                    \
  }                                                                            \
  Type ROSETTA::Name##Default(const std::string& path, Type def) const {       \
    const ROSE_BASE* member = locate(path, false);                             \
    return member != nullptr ? member->Name() : def;                           \
  }                                                                            \
  Type ROSETTA::Name##Default(int index, Type def) const {                     \
    const ROSE_BASE* member = at(index);                                       \
    return member != nullptr ? member->Name() : def;                           \
  }

// One set of four getters per stored type. getRosetta hands back whatever the member's getRosetta
// returns; the tests take ownership of it and find it independent of the stored tree, while
// pointerRosetta below gives the stored tree itself.
ROSETTA_SCALAR_GETTERS(int, getInt, errorInt)
ROSETTA_SCALAR_GETTERS(long long, getLint, errorLint)
ROSETTA_SCALAR_GETTERS(bool, getBool, errorBool)
ROSETTA_SCALAR_GETTERS(double, getReal, errorReal)
ROSETTA_SCALAR_GETTERS(ROSETTA*, getRosetta, errorRosetta)
ROSETTA_TYPED_GETTERS(std::string, getString, errorString)
ROSETTA_TYPED_GETTERS(XDATE, getDate, errorDate)
ROSETTA_TYPED_GETTERS(XTIME, getTime, errorTime)
ROSETTA_TYPED_GETTERS(XBINOB, getBinob, errorBinob)

#undef ROSETTA_SCALAR_GETTERS
#undef ROSETTA_TYPED_GETTERS

// ---- Addresses ----

namespace {

// Narrows a found member to its concrete class only when its type letter matches. A member of
// another type yields null without any report, and a null input, from the caller's lookup, passes
// through as null.
template <typename Member>
Member* ofType(ROSE_BASE* member, char letter) {
  if (member == nullptr || member->type() != letter) return nullptr;
  // The cast relies on the letter test above: each call pairs a letter with the class named in
  // that same call.
  return static_cast<Member*>(member);
}

}  // namespace

// The address getters are const yet hand out writable addresses of the stored value, so writing
// through them changes the tree. A path miss is reported by locate; a member of another type gives
// null silently.
std::string* ROSETTA::pointerString(const std::string& path) const {
  ROSE_STRING* member = ofType<ROSE_STRING>(locate(path, true), 's');
  return member != nullptr ? member->pointerString() : nullptr;
}

std::string* ROSETTA::pointerString(int index) const {
  ROSE_STRING* member = ofType<ROSE_STRING>(atReported(index, "pointerString"), 's');
  return member != nullptr ? member->pointerString() : nullptr;
}

XDATE* ROSETTA::pointerDate(const std::string& path) const {
  ROSE_XDATE* member = ofType<ROSE_XDATE>(locate(path, true), 'd');
  return member != nullptr ? member->pointerDate() : nullptr;
}

XDATE* ROSETTA::pointerDate(int index) const {
  ROSE_XDATE* member = ofType<ROSE_XDATE>(atReported(index, "pointerDate"), 'd');
  return member != nullptr ? member->pointerDate() : nullptr;
}

XTIME* ROSETTA::pointerTime(const std::string& path) const {
  ROSE_XTIME* member = ofType<ROSE_XTIME>(locate(path, true), 't');
  return member != nullptr ? member->pointerTime() : nullptr;
}

XTIME* ROSETTA::pointerTime(int index) const {
  ROSE_XTIME* member = ofType<ROSE_XTIME>(atReported(index, "pointerTime"), 't');
  return member != nullptr ? member->pointerTime() : nullptr;
}

XBINOB* ROSETTA::pointerBinob(const std::string& path) const {
  ROSE_XBINOB* member = ofType<ROSE_XBINOB>(locate(path, true), 'o');
  return member != nullptr ? member->pointerBinob() : nullptr;
}

XBINOB* ROSETTA::pointerBinob(int index) const {
  ROSE_XBINOB* member = ofType<ROSE_XBINOB>(atReported(index, "pointerBinob"), 'o');
  return member != nullptr ? member->pointerBinob() : nullptr;
}

ROSETTA* ROSETTA::pointerRosetta(const std::string& path) const {
  ROSE_ROSETTA* member = ofType<ROSE_ROSETTA>(locate(path, true), 'R');
  return member != nullptr ? member->pointerRosetta() : nullptr;
}

ROSETTA* ROSETTA::pointerRosetta(int index) const {
  // Uses at rather than atReported, so an out-of-range index here gives null with no report,
  // unlike the other index forms of the address getters.
  ROSE_ROSETTA* member = ofType<ROSE_ROSETTA>(at(index), 'R');
  return member != nullptr ? member->pointerRosetta() : nullptr;
}

// Unreported lookup with no type test: returns whatever member the path names, nested paths
// included, or null.
ROSE_BASE* ROSETTA::pointerRoseBase(const std::string& path) const { return locate(path, false); }

// ---- Names, types, existence ----

const std::string& ROSETTA::getName(int index) const {
  const ROSE_BASE* member = at(index);
  // On a bad index this returns a reference to errorString rather than to a temporary, so the
  // result stays valid after the call; no report is made.
  return member != nullptr ? member->getName() : errorString;
}

int ROSETTA::getType(const std::string& path) const {
  const ROSE_BASE* member = locate(path, false);
  // 0 stands for no member. None of the letters tested below is 0, so every is-test is false on a
  // miss.
  return member != nullptr ? member->type() : 0;
}

int ROSETTA::getType(int index) const {
  const ROSE_BASE* member = at(index);
  return member != nullptr ? member->type() : 0;
}

bool ROSETTA::exists(const std::string& path) const { return locate(path, false) != nullptr; }
// True only when the path names a member of type 'f'; a miss and every other type give false.
bool ROSETTA::flagExists(const std::string& path) const { return getType(path) == 'f'; }

// Each test goes through the silent getType, so a miss or a bad index gives false without a
// report.
#define ROSETTA_TYPE_TESTS(Name, Letter)                                             \
  bool ROSETTA::Name(const std::string& path) const { return getType(path) == Letter; } \
  bool ROSETTA::Name(int index) const { return getType(index) == Letter; }

ROSETTA_TYPE_TESTS(isInt, 'i')
ROSETTA_TYPE_TESTS(isLint, 'l')
ROSETTA_TYPE_TESTS(isBool, 'b')
ROSETTA_TYPE_TESTS(isReal, 'r')
ROSETTA_TYPE_TESTS(isString, 's')
ROSETTA_TYPE_TESTS(isDate, 'd')
ROSETTA_TYPE_TESTS(isTime, 't')
ROSETTA_TYPE_TESTS(isBinob, 'o')
ROSETTA_TYPE_TESTS(isRosetta, 'R')

#undef ROSETTA_TYPE_TESTS

// ---- Comparison ----

bool ROSETTA::isEqual(const ROSETTA* other) const {
  // Two trees are equal when they hold the same number of members and each of this tree's members
  // has a same-named member in other with an equal value; member order does not count. Null is
  // never equal.
  if (other == nullptr) return false;
  // With equal counts and unique names, every member of this tree being matched leaves nothing in
  // other unmatched, which is why the loop below runs one way only.
  if (count() != other->count()) return false;
  for (const auto& member : members_) {
    // The name is looked up with other's lookup rule, not this tree's, so the result can differ
    // depending on which side makes the call.
    const ROSE_BASE* theirs = other->findView(member->getName(), false);
    // equalValue is the member's own comparison; the tests show an int and a long long holding the
    // same number compare unequal.
    if (theirs == nullptr || !theirs->equalValue(member.get())) return false;
  }
  return true;
}

bool ROSETTA::operator==(const ROSETTA& other) const { return isEqual(&other); }
bool ROSETTA::operator!=(const ROSETTA& other) const { return !isEqual(&other); }

// ---- Tags ----

bool ROSETTA::attachTag(int index, const std::string& tag) {
  ROSE_BASE* member = at(index);
  // Each tag call returns false when the index or path finds nothing, and otherwise passes on the
  // member's own result. None of them reports a miss.
  return member != nullptr && member->attachTag(tag);
}

bool ROSETTA::attachTag(const std::string& path, const std::string& tag) {
  ROSE_BASE* member = locate(path, false);
  return member != nullptr && member->attachTag(tag);
}

bool ROSETTA::removeTag(int index, const std::string& tag) {
  ROSE_BASE* member = at(index);
  return member != nullptr && member->removeTag(tag);
}

bool ROSETTA::removeTag(const std::string& path, const std::string& tag) {
  ROSE_BASE* member = locate(path, false);
  return member != nullptr && member->removeTag(tag);
}

bool ROSETTA::hasTag(int index, const std::string& tag) const {
  const ROSE_BASE* member = at(index);
  return member != nullptr && member->hasTag(tag);
}

bool ROSETTA::hasTag(const std::string& path, const std::string& tag) const {
  const ROSE_BASE* member = locate(path, false);
  return member != nullptr && member->hasTag(tag);
}
