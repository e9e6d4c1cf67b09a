// ROSIG: the signature of a tree's content, a four-character mode prefix and
// the MD5 of a canonical text of the tree's value members. The members are
// chosen by an optional filter and put into a fixed order, so that trees
// with the same content sign alike whatever the order of their members.
// Three modes decide what the canonical text holds for each member:
//   1 "MD5:"  name=value                (where a value sits does not count)
//   2 "MN5:"  path.name=value           (its dotted path counts)
//   3 "MF5:"  letter:path.name=value    (its type counts too; the default)
//
// The signer only points at the tree it signs and at its members: it owns
// neither, and the tree must outlive it and stay unchanged while it is used.
// The tree part that ROSIG inherits from ROSETTA stays empty.
#pragma once

#include <string>
#include <vector>

#include "rosetta.h"

// One signed member and the path of the nested trees that hold it (each
// name followed by "."; empty at the top level).
struct ROSIG_BASE {
  std::string path;
  const ROSE_BASE* member;
};

// Path, then member name (modes 2 and 3).
bool RB_Name_compare(const ROSIG_BASE& a, const ROSIG_BASE& b);
// Member name, then value text (mode 1).
bool RB_Data_compare(const ROSIG_BASE& a, const ROSIG_BASE& b);

class ROSIG : public ROSETTA {
 public:
  // Mode 0 asks for the default mode. A null or invalid tree, or a mode
  // other than 0 to 3, makes an invalid signer.
  ROSIG(const ROSETTA* tree, ROSE_FILTER filter, int mode);
  ~ROSIG() override;

  // The signer's validity (not the validity of the empty tree part).
  bool isValid() const { return valid_; }
  int getMode() const { return mode_; }
  // The canonical text; the empty text when invalid.
  std::string getSigInput() const;
  // prefix + MD5 hex of the canonical text; the empty text when invalid.
  std::string getSignature() const;
  bool verifySignature(const std::string& signature) const;
  // Signs tree in the mode the signature's prefix names and compares.
  static bool verify(const ROSETTA* tree, ROSE_FILTER filter, const std::string& signature);

  static bool setDefaultMode(int mode);
  static int getDefaultMode();

  // Rebuild the list of signed members.
  bool identify();
  bool identifyRos(const ROSETTA* tree, const std::string& path);

  static bool filter_null(const ROSE_BASE* member);
  // Leaves out members (and nested trees) whose names begin with "_".
  static bool filter_underscore(const ROSE_BASE* member);

  static int default_mode;
  static const std::string PrefixData;  // "MD5:", mode 1
  static const std::string PrefixName;  // "MN5:", mode 2
  static const std::string PrefixFull;  // "MF5:", mode 3

 private:
  bool valid_;
  int mode_;
  std::string prefix_;
  std::vector<ROSIG_BASE> entries_;
  const ROSETTA* tree_;
  ROSE_FILTER filter_;
};
