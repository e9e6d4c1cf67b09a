// The nested-tree member: it owns its tree, copies deeply, and compares by
// content whatever the order of the nested members.
#include <memory>

#include "rosebase.h"
#include "rosebase_internal.h"

// The copy is taken while the arguments are evaluated, before the name is
// checked; a refused name then destroys it with the argument.
ROSE_ROSETTA::ROSE_ROSETTA(const ROSETTA* owner, const std::string& name, const ROSETTA* tree)
    : ROSE_COMMON<std::unique_ptr<ROSETTA>>(owner, name, std::make_unique<ROSETTA>(tree)) {}

ROSE_ROSETTA::ROSE_ROSETTA(const ROSETTA* owner, const std::string& name)
    : ROSE_COMMON<std::unique_ptr<ROSETTA>>(owner, name, nullptr) {}

ROSE_ROSETTA::~ROSE_ROSETTA() = default;

void ROSE_ROSETTA::sort() {
  if (value_ && !value_->isSorted()) value_->sort();
}

bool ROSE_ROSETTA::equalValue(const ROSE_BASE* other) const {
  if (other == nullptr || other->type() != 'R') return false;
  const ROSETTA* mine = value_.get();
  const ROSETTA* theirs = static_cast<const ROSE_ROSETTA*>(other)->value_.get();
  // A member still waiting for its tree counts as holding an empty one.
  if (mine == nullptr || theirs == nullptr) {
    return (mine == nullptr || mine->isEmpty()) && (theirs == nullptr || theirs->isEmpty());
  }
  return mine->isEqual(theirs);
}

ROSE_BASE* ROSE_ROSETTA::copy(const ROSETTA* owner) const {
  return roseWithTags(new ROSE_ROSETTA(owner, getName(), value_.get()), *this);
}

bool ROSE_ROSETTA::setRosetta(const ROSETTA* value) {
  // Copy first: the value may be this member's own tree or lie inside it.
  auto copy = std::make_unique<ROSETTA>(value);
  value_ = std::move(copy);
  return true;
}

ROSETTA* ROSE_ROSETTA::getRosetta() const { return new ROSETTA(value_.get()); }

std::string ROSE_ROSETTA::getString() const { return serializeOutValue(); }

void ROSE_ROSETTA::adoptRosetta(ROSETTA* tree) {
  if (tree == value_.get()) return;
  value_.reset(tree);
}
