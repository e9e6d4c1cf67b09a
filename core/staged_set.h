// StagedSet: the transaction that publishes several staged files as one
// (StagedFile::publishSet): either every file takes its final name, or none
// does and each final name holds what it held before.
//
// Each earlier file at a final name is kept aside until every rename has
// succeeded: as a second name (a hard link) where the file system has them,
// else as a copy, but for the largest, which is renamed last so that
// nothing can fail after it; only where a rename never replaces (SFTP) does
// an earlier file move aside to its kept name first. When a rename fails,
// every earlier file is put back; one whose put-back fails too stays under
// its kept name and is reported (displaced), its final name left empty
// rather than holding a file of the failed set. A directory, or another
// user's file that a sticky folder keeps from being replaced, at a final
// name fails the set before anything changes. A directory that cannot be
// flushed after every rename fails the set, whose files all keep their
// names (failed, with unwritten and kDirectoryNotFlushed).
//
// The whole transaction runs under the folders' PublishLock and, once the
// data are flushed, inside a SignalBlock: an interrupt finds the earlier
// set or the new one, never a mixture, and so does another run.
//
// Kept names are found without making a file under them: the link, the
// copy, the symbolic link or the rename that takes one fails on a name
// already taken, and another is tried. Ownership: an earlier file kept
// aside belongs to the user: nothing removes it but the commit of the set
// that replaces it.
#pragma once

#include <string>
#include <vector>

#include "staged_file.h"

class StagedSet {
 public:
  static StagedFile::SetOutcome publish(const std::vector<StagedFile*>& files);

 private:
  // One file of the set, and what stands at its final name.
  struct Member {
    StagedFile* file = nullptr;
    // Whether an earlier file stands at the final name; the size of one
    // that has no second name (-1 where it has one, or none stands there);
    // its kept name, and whether that is its only name now; and whether
    // the temporary has taken the final name.
    bool earlierExists = false;
    long long unkeptSize = -1;
    std::string keptPath;
    bool earlierOnlyKept = false;
    bool swapped = false;
  };

  static bool keepAside(Member* member);
  static bool keepCopy(Member* member);
  static bool swapIn(Member* member);
  // The earlier file from its kept name back to the final name.
  static bool restoreKept(Member* member);
  // False when the earlier file could not take its name back: keptPath
  // then still names where it is.
  static bool putBack(Member* member, StagedFile::SetOutcome* outcome);
  static void commit(Member* member, StagedFile::SetOutcome* outcome);
};
