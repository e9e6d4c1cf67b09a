// The tree signature: which members are signed, their order and the
// canonical text that is digested.
#include "rosig.h"

#include <algorithm>

#include "rosebase.h"
#include "xmd5.h"

// Signers built with mode 0 take this value. setDefaultMode changes it for every signer built
// afterwards.
int ROSIG::default_mode = 3;
const std::string ROSIG::PrefixData = "MD5:";
const std::string ROSIG::PrefixName = "MN5:";
const std::string ROSIG::PrefixFull = "MF5:";

namespace {

// The mode a signature's prefix names, 0 for none.
int modeOfPrefix(const std::string& prefix) {
  // Called on the first four characters of a signature.
  if (prefix == ROSIG::PrefixData) return 1;
  if (prefix == ROSIG::PrefixName) return 2;
  if (prefix == ROSIG::PrefixFull) return 3;
  return 0;
}

}  // namespace

bool RB_Name_compare(const ROSIG_BASE& a, const ROSIG_BASE& b) {
  // std::string orders bytes as unsigned, a prefix first.
  int byPath = a.path.compare(b.path);
  if (byPath != 0) return byPath < 0;
  return ROSETTA_compare(a.member, b.member);
}

bool RB_Data_compare(const ROSIG_BASE& a, const ROSIG_BASE& b) {
  // Ties on both name and value give the same text in mode 1. The order std::sort leaves them in
  // therefore does not change the signature.
  const int byName = a.member->compareName(b.member);
  if (byName != 0) return byName < 0;
  return a.member->getString().compare(b.member->getString()) < 0;
}

ROSIG::ROSIG(const ROSETTA* tree, ROSE_FILTER filter, int mode)
    : valid_(true), mode_(mode), tree_(tree), filter_(filter) {
  // Returns before the mode is resolved, so mode_ keeps the value passed in.
  if (tree_ == nullptr || !tree_->isValid()) {
    valid_ = false;
    return;
  }
  if (mode_ == 0) mode_ = default_mode;
  switch (mode_) {
    case 1: prefix_ = PrefixData; break;
    case 2: prefix_ = PrefixName; break;
    case 3: prefix_ = PrefixFull; break;
    default: valid_ = false; return;
  }
  // The entries are gathered once, here. A change to the tree afterwards is not seen unless
  // identify is called again.
  identify();
}

ROSIG::~ROSIG() = default;

bool ROSIG::identify() {
  entries_.clear();
  if (!valid_) return false;
  identifyRos(tree_, "");
  if (mode_ == 1) {
    std::sort(entries_.begin(), entries_.end(), RB_Data_compare);
  } else {
    std::sort(entries_.begin(), entries_.end(), RB_Name_compare);
  }
  return valid_;
}

bool ROSIG::identifyRos(const ROSETTA* tree, const std::string& path) {
  // A nested member still waiting for its tree adds nothing.
  if (tree == nullptr) return true;
  for (int i = 0; i < tree->count(); ++i) {
    const ROSE_BASE* member = tree->pointerRoseBase(i);
    // The filter also sees nested trees, so rejecting one drops all the members under it.
    if (filter_ != nullptr && !filter_(member)) continue;
    if (member->type() == 'R') {
      // The path grows by the name and a dot per level; for example, "visit.lab.".
      identifyRos(static_cast<const ROSE_ROSETTA*>(member)->pointerRosetta(),
                  path + member->getName() + ".");
    } else {
      entries_.push_back({path, member});
    }
  }
  return true;
}

std::string ROSIG::getSigInput() const {
  if (!valid_) return "";
  std::string text;
  for (const ROSIG_BASE& entry : entries_) {
    // For an int member a inside nested tree sub, mode 3 writes "#i:sub.a=", mode 2 "#sub.a=" and
    // mode 1 "#a=", each followed by its text.
    text += '#';
    if (mode_ == 3) {
      text += entry.member->type();
      text += ':';
    }
    if (mode_ >= 2) text += entry.path;
    text += entry.member->getName();
    text += '=';
    text += entry.member->getString();
  }
  // The closing '#' ends the last entry; with no entries the text is just "#".
  text += '#';
  return text;
}

std::string ROSIG::getSignature() const {
  if (!valid_) return "";
  // Digested up to the first NUL, as repositories compute it.
  return prefix_ + XMD5::calcHex(getSigInput().c_str());
}

bool ROSIG::verifySignature(const std::string& signature) const {
  return getSignature() == signature;
}

bool ROSIG::verify(const ROSETTA* tree, ROSE_FILTER filter, const std::string& signature) {
  // Four prefix characters and 32 hex digits of MD5.
  if (signature.size() != 36) return false;
  const int mode = modeOfPrefix(signature.substr(0, 4));
  if (mode == 0) return false;
  // A fresh signer in the mode that the prefix names, whatever the default mode is.
  return ROSIG(tree, filter, mode).verifySignature(signature);
}

bool ROSIG::setDefaultMode(int mode) {
  if (mode < 1 || mode > 3) return false;
  default_mode = mode;
  return true;
}

int ROSIG::getDefaultMode() { return default_mode; }

bool ROSIG::filter_null(const ROSE_BASE*) { return true; }

bool ROSIG::filter_underscore(const ROSE_BASE* member) {
  // A member with an empty name is kept.
  return member->getName().empty() || member->getName()[0] != '_';
}
