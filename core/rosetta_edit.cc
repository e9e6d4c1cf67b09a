// Changing a tree: the typed setters, copying members in from another tree
// (whole, one by one, by path or through a filter), attaching a caller's
// tree, assignment, removal and renaming.
//
// A source may lie inside the tree being changed. Every operation here
// takes what it copies before it removes or clears anything, so no member
// is read after the removal of the member that held it.
#include <memory>

#include "rosebase.h"

// ---- Setters ----

bool ROSETTA::setPRet(ROSE_BASE** found, const std::string& name, int typeLetter) {
  std::unique_ptr<ROSE_BASE> replaced;
  return prepareSet(found, name, typeLetter, &replaced);
}

bool ROSETTA::prepareSet(ROSE_BASE** found, const std::string& name, int typeLetter,
                         std::unique_ptr<ROSE_BASE>* replaced) {
  ROSE_BASE* unused = nullptr;
  if (found == nullptr) found = &unused;
  *found = nullptr;
  ROSE_BASE* member = findView(name, false);
  if (member == nullptr) return true;
  if (member->type() == typeLetter) {
    *found = member;
    return true;
  }
  if (!allow_mutate_) {
    error(5, "cannot change member type");
    return false;
  }
  // The removal that a type change makes, but the member is kept.
  if (!checkUpdate()) return false;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].get() == member) {
      *replaced = detachAt(i);
      break;
    }
  }
  return true;
}

// Every setter holds the member it replaces (replaced) until the new one is
// in: its name and value arguments may refer into that member, as in
// t.setInt(t.getName(0), 5) or t.setString("r", *t.pointerString("r.q")).
template <typename Update, typename Make>
ROSE_BASE* ROSETTA::setTyped(const std::string& name, int typeLetter, Update update, Make make) {
  ROSE_BASE* found = nullptr;
  std::unique_ptr<ROSE_BASE> replaced;
  if (!prepareSet(&found, name, typeLetter, &replaced)) return nullptr;
  if (found != nullptr) {
    if (!checkUpdate()) return nullptr;
    update(found);
    return found;
  }
  if (!checkInsert()) return nullptr;
  // Held here until the tree takes it, so that a refusal, reported or
  // thrown, never leaks it.
  std::unique_ptr<ROSE_BASE> member(make());
  if (!appendOwned(member)) return nullptr;
  return members_.back().get();
}

ROSE_BASE* ROSETTA::setFlagPRet(const std::string& name) {
  ROSE_BASE* found = nullptr;
  std::unique_ptr<ROSE_BASE> replaced;
  if (!prepareSet(&found, name, 'f', &replaced)) return nullptr;
  if (found != nullptr) return found;
  if (!checkInsert()) return nullptr;
  std::unique_ptr<ROSE_BASE> member(new ROSE_FLAG(this, name));
  if (!appendOwned(member)) return nullptr;
  return members_.back().get();
}

ROSE_BASE* ROSETTA::setIntPRet(const std::string& name, int value) {
  return setTyped(
      name, 'i', [&](ROSE_BASE* m) { m->setInt(value); },
      [&] { return new ROSE_INT(this, name, value); });
}

ROSE_BASE* ROSETTA::setLintPRet(const std::string& name, long long value) {
  return setTyped(
      name, 'l', [&](ROSE_BASE* m) { m->setLint(value); },
      [&] { return new ROSE_LINT(this, name, value); });
}

ROSE_BASE* ROSETTA::setBoolPRet(const std::string& name, bool value) {
  return setTyped(
      name, 'b', [&](ROSE_BASE* m) { m->setBool(value); },
      [&] { return new ROSE_BOOL(this, name, value); });
}

ROSE_BASE* ROSETTA::setRealPRet(const std::string& name, double value) {
  return setTyped(
      name, 'r', [&](ROSE_BASE* m) { m->setReal(value); },
      [&] { return new ROSE_REAL(this, name, value); });
}

ROSE_BASE* ROSETTA::setStringPRet(const std::string& name, const std::string& value) {
  return setTyped(
      name, 's', [&](ROSE_BASE* m) { m->setString(value); },
      [&] { return new ROSE_STRING(this, name, value); });
}

ROSE_BASE* ROSETTA::setDatePRet(const std::string& name, const XDATE& value) {
  return setTyped(
      name, 'd', [&](ROSE_BASE* m) { static_cast<ROSE_XDATE*>(m)->setDate(value); },
      [&] { return new ROSE_XDATE(this, name, value); });
}

ROSE_BASE* ROSETTA::setTimePRet(const std::string& name, const XTIME& value) {
  return setTyped(
      name, 't', [&](ROSE_BASE* m) { m->setTime(value); },
      [&] { return new ROSE_XTIME(this, name, value); });
}

ROSE_BASE* ROSETTA::setBinobPRet(const std::string& name, const XBINOB& value) {
  return setTyped(
      name, 'o', [&](ROSE_BASE* m) { static_cast<ROSE_XBINOB*>(m)->setBinob(value); },
      [&] { return new ROSE_XBINOB(this, name, value); });
}

ROSE_BASE* ROSETTA::setRosettaPRet(const std::string& name, const ROSETTA* value) {
  // Both the update and the new member copy the value before anything of
  // this tree goes, so the value may lie inside the member it replaces.
  return setTyped(
      name, 'R', [&](ROSE_BASE* m) { m->setRosetta(value); },
      [&] { return new ROSE_ROSETTA(this, name, value); });
}

bool ROSETTA::setFlag(const std::string& name) { return setFlagPRet(name) != nullptr; }
bool ROSETTA::setInt(const std::string& name, int value) {
  return setIntPRet(name, value) != nullptr;
}
bool ROSETTA::setLint(const std::string& name, long long value) {
  return setLintPRet(name, value) != nullptr;
}
bool ROSETTA::setBool(const std::string& name, bool value) {
  return setBoolPRet(name, value) != nullptr;
}
bool ROSETTA::setReal(const std::string& name, double value) {
  return setRealPRet(name, value) != nullptr;
}
bool ROSETTA::setString(const std::string& name, const std::string& value) {
  return setStringPRet(name, value) != nullptr;
}
bool ROSETTA::setDate(const std::string& name, const XDATE& value) {
  return setDatePRet(name, value) != nullptr;
}
bool ROSETTA::setTime(const std::string& name, const XTIME& value) {
  return setTimePRet(name, value) != nullptr;
}
bool ROSETTA::setBinob(const std::string& name, const XBINOB& value) {
  return setBinobPRet(name, value) != nullptr;
}
bool ROSETTA::setRosetta(const std::string& name, const ROSETTA* value) {
  return setRosettaPRet(name, value) != nullptr;
}

// ---- Copying one typed member in ----

// The member a source path names when it has the type letter, else null (a
// miss is reported by the source).
static const ROSE_BASE* sourceMember(const ROSETTA& source, const std::string& path, char letter) {
  const ROSE_BASE* member = source.findCompound(path, true);
  if (member == nullptr || member->type() != letter) return nullptr;
  return member;
}

// The new member takes the source member's own name, so a dotted path
// copies the member under its last part, as insertMember by path does. The
// name is copied: the setter may replace the member that holds the source.
#define ROSETTA_INSERT_TYPED(Name, Letter, Setter, Value)                     \
  bool ROSETTA::Name(const ROSETTA& source, const std::string& path) {        \
    const ROSE_BASE* member = sourceMember(source, path, Letter);             \
    if (member == nullptr) return false;                                      \
    const std::string name = member->getName();                               \
    Setter(name, Value);                                                      \
    return true;                                                              \
  }

ROSETTA_INSERT_TYPED(insertInt, 'i', setInt, member->getInt())
ROSETTA_INSERT_TYPED(insertLint, 'l', setLint, member->getLint())
ROSETTA_INSERT_TYPED(insertBool, 'b', setBool, member->getBool())
ROSETTA_INSERT_TYPED(insertReal, 'r', setReal, member->getReal())
ROSETTA_INSERT_TYPED(insertString, 's', setString, member->getString())
ROSETTA_INSERT_TYPED(insertDate, 'd', setDate, member->getDate())
ROSETTA_INSERT_TYPED(insertTime, 't', setTime, member->getTime())
ROSETTA_INSERT_TYPED(insertBinob, 'o', setBinob, member->getBinob())
ROSETTA_INSERT_TYPED(insertRosetta, 'R', setRosetta,
                     static_cast<const ROSE_ROSETTA*>(member)->pointerRosetta())

#undef ROSETTA_INSERT_TYPED

bool ROSETTA::insertFlag(const ROSETTA& source, const std::string& path) {
  const ROSE_BASE* member = sourceMember(source, path, 'f');
  if (member == nullptr) return false;
  const std::string name = member->getName();
  setFlag(name);
  return true;
}

// ---- Copying whole members in ----

bool ROSETTA::copyMemberIn(const ROSE_BASE* member) {
  // The copy comes first: removing the same-named member may destroy the
  // tree that holds the source.
  std::unique_ptr<ROSE_BASE> copy(member->copy(this));
  const std::string& name = copy->getName();
  bool removed = remove(name);
  if (!removed && findView(name, false) != nullptr) return false;
  bool appended = appendOwned(copy);
  return removed && appended;
}

bool ROSETTA::insertMember(const ROSETTA* source, int index) {
  if (source == nullptr) return false;
  const ROSE_BASE* member = source->at(index);
  if (member == nullptr) return false;
  return copyMemberIn(member);
}

bool ROSETTA::insertMember(const ROSETTA* source, const std::string& path) {
  if (source == nullptr) return false;
  const ROSE_BASE* member = source->findCompound(path, true);
  if (member == nullptr) return false;
  return copyMemberIn(member);
}

bool ROSETTA::insert(const ROSETTA* source) {
  if (source == nullptr || source == this) return true;
  // A source inside this tree could lose members while it is walked.
  std::unique_ptr<ROSETTA> snapshot;
  if (holdsNested(source)) {
    snapshot.reset(new ROSETTA(source));
    source = snapshot.get();
  }
  bool ok = true;
  for (int i = 0; i < source->count(); ++i) {
    if (!insertMember(source, i)) ok = false;
  }
  return ok;
}

ROSETTA& ROSETTA::operator=(const ROSETTA& source) {
  if (&source == this) return *this;
  // clear() would destroy a source that lies inside this tree.
  std::unique_ptr<ROSETTA> snapshot;
  const ROSETTA* from = &source;
  if (holdsNested(from)) {
    snapshot.reset(new ROSETTA(from));
    from = snapshot.get();
  }
  clear();
  insert(from);
  return *this;
}

bool ROSETTA::insertFiltered(const ROSETTA* source, ROSE_FILTER filter, bool recurse) {
  if (source == nullptr || source == this) return true;
  if (!source->isValid()) return false;
  if (source->isEmpty()) return true;
  std::unique_ptr<ROSETTA> snapshot;
  if (holdsNested(source)) {
    snapshot.reset(new ROSETTA(source));
    source = snapshot.get();
  }
  return insertFilteredFrom(source, filter, recurse);
}

bool ROSETTA::insertFilteredFrom(const ROSETTA* source, ROSE_FILTER filter, bool recurse) {
  bool ok = true;
  for (const auto& member : source->members_) {
    if (filter != nullptr && !filter(member.get())) continue;
    const std::string& name = member->getName();
    bool removed = remove(name);
    if (recurse && member->type() == 'R') {
      std::unique_ptr<ROSETTA> filtered(new ROSETTA());
      filtered->insertFiltered(static_cast<const ROSE_ROSETTA*>(member.get())->pointerRosetta(),
                               filter, true);
      if (!filtered->isValid()) {
        ok = false;
      } else if (attachChecked(name, filtered.get())) {
        filtered.release();
      } else {
        ok = false;
      }
      continue;
    }
    if (!removed && findView(name, false) != nullptr) {
      ok = false;
      continue;
    }
    std::unique_ptr<ROSE_BASE> copy(member->copy(this));
    if (!appendOwned(copy)) ok = false;
  }
  return ok;
}

// ---- Attaching a caller's tree ----

bool ROSETTA::attachSubRosetta(const std::string& name, ROSETTA* tree) {
  if (tree == nullptr) return false;
  ROSE_BASE* existing = findView(name, false);
  if (existing != nullptr && existing->type() == 'R' &&
      static_cast<ROSE_ROSETTA*>(existing)->pointerRosetta() == tree) {
    return true;  // already attached there: nothing to do
  }
  // A tree cannot own itself or a tree above it, and a tree already held
  // somewhere below this one has an owner: all refused, the tree untouched.
  if (tree == this || tree->holdsNested(this) || holdsNested(tree)) return false;
  return attachChecked(name, tree);
}

bool ROSETTA::attachChecked(const std::string& name, ROSETTA* tree) {
  if (tree == nullptr) return false;
  ROSE_BASE* existing = findView(name, false);
  if (existing != nullptr) {
    if (existing->type() != 'R') return false;
    if (!checkUpdate()) return false;
    static_cast<ROSE_ROSETTA*>(existing)->adoptRosetta(tree);
    return true;
  }
  std::unique_ptr<ROSE_BASE> member(new ROSE_ROSETTA(this, name));
  if (!member->isValid()) return false;
  if (!checkInsert()) return false;
  if (!appendOwned(member)) return false;
  static_cast<ROSE_ROSETTA*>(members_.back().get())->adoptRosetta(tree);
  return true;
}

// ---- Removal and renaming ----

bool ROSETTA::remove(const std::string& path) {
  if (!checkUpdate()) return false;
  const ROSETTA* holder = nullptr;
  size_t position = 0;
  if (locate(path, false, &holder, &position) == nullptr) return true;
  // The holder is this tree or one nested in it, so it is as writable as
  // this one is.
  const_cast<ROSETTA*>(holder)->eraseAt(position);
  return true;
}

bool ROSETTA::rename(const std::string& oldPath, const std::string& newName) {
  if (oldPath == newName) return true;
  if (!allow_update_) return false;
  if (newName.empty()) return false;
  const ROSETTA* holder = nullptr;
  ROSE_BASE* member = locate(oldPath, false, &holder);
  if (member == nullptr) return false;
  if (holder->exists(newName)) return false;
  sorted_ = false;
  const_cast<ROSETTA*>(holder)->sorted_ = false;
  return member->rename(newName);
}
