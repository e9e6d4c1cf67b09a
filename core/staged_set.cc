#include "staged_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "file_copy.h"
#include "file_sync.h"
#include "name_removal.h"
#include "publish_lock.h"
#include "rename_no_replace.h"
#include "staged_names.h"
#include "sticky_folder.h"

namespace {

// How a file system answers a rename onto a name that something holds when
// it renames only to free names (SFTP without its posix-rename extension).
bool refusesToReplace(int error) { return error == EPERM || error == EEXIST; }

}  // namespace

StagedFile::SetOutcome StagedSet::publish(const std::vector<StagedFile*>& files) {
  StagedFile::SetOutcome outcome;
  // The flushes of the data take the longest: a signal meanwhile still
  // removes every temporary, and no other run waits for them.
  for (StagedFile* file : files) {
    if (!file->published_ && !file->close()) {
      outcome.published = false;
      outcome.failed = file;
      outcome.unwritten = true;
      return outcome;
    }
  }
  std::vector<Member> members;
  std::vector<std::string> finalPaths;
  for (StagedFile* file : files) {
    if (file->published_) continue;
    Member member;
    member.file = file;
    members.push_back(member);
    finalPaths.push_back(file->final_path_);
  }
  const PublishLock lock(finalPaths);
  staged_cleanup::SignalBlock block;
  auto undo = [&members, &outcome](const StagedFile* failed) {
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (!putBack(&*member, &outcome)) {
        // Left where it is, for the user: no later step removes it.
        outcome.displaced.insert(outcome.displaced.begin(),
                                 StagedFile::Displaced{member->file->final_path_, member->keptPath});
        member->keptPath.clear();
        member->earlierOnlyKept = false;
      }
    }
    outcome.published = false;
    outcome.failed = failed;
    return outcome;
  };
  for (Member& member : members) {
    if (!keepAside(&member)) return undo(member.file);
  }
  // An earlier file that has no second name is copied aside, so that a
  // failed set can put it back; but for the largest, renamed last, which
  // nothing can fail after.
  std::vector<Member*> order;
  Member* last = nullptr;
  for (Member& member : members) {
    order.push_back(&member);
    if (member.unkeptSize >= 0 && (last == nullptr || member.unkeptSize > last->unkeptSize)) {
      last = &member;
    }
  }
  if (last != nullptr) {
    for (Member* member : order) {
      if (member != last && member->unkeptSize >= 0 && !keepCopy(member)) return undo(member->file);
    }
    order.erase(std::find(order.begin(), order.end(), last));
    order.push_back(last);
  }
  for (Member* member : order) {
    if (!swapIn(member)) return undo(member->file);
  }
  for (Member* member : order) commit(member, &outcome);
  // Every file is whole and has its name: one whose directory cannot be
  // flushed keeps it too, as the earlier file is gone, and the caller says
  // that the name may not last a crash.
  for (Member* member : order) {
    if (!syncDirectoryOf(member->file->final_path_)) {
      member->file->fail(StagedFile::kDirectoryNotFlushed);
      outcome.published = false;
      outcome.failed = member->file;
      outcome.unwritten = true;
      return outcome;
    }
  }
  return outcome;
}

bool StagedSet::keepAside(Member* member) {
  StagedFile* file = member->file;
  const std::string& finalPath = file->final_path_;
  struct stat earlier;
  if (lstat(finalPath.c_str(), &earlier) != 0) {
    if (errno == ENOENT) return true;
    file->fail(StagedFile::kNotRenamed);
    return false;
  }
  // A rename never replaces a directory, and one must never be moved.
  if (S_ISDIR(earlier.st_mode) || heldBySticky(finalPath, earlier)) {
    errno = S_ISDIR(earlier.st_mode) ? EISDIR : EPERM;
    file->fail(StagedFile::kNotRenamed);
    return false;
  }
  member->earlierExists = true;
  std::string name = besidePattern(finalPath, kKeptSuffix);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fillRandomName(&name);
    // link() never replaces or follows what may have taken the name
    // meanwhile; it fails instead, and another name is tried. Without
    // AT_SYMLINK_FOLLOW: a symbolic link at the final name is kept aside
    // itself, as the rename will replace the link, not what it leads to.
    if (linkat(AT_FDCWD, finalPath.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      member->keptPath = name;
      member->earlierOnlyKept = false;
      return true;
    }
    if (errno == EEXIST) continue;
    // No second name to be had (a file system without hard links, another
    // user's file that the system keeps from being linked): the earlier
    // file stays where it is, for the rename over it; the set decides
    // whether it needs a copy.
    member->unkeptSize = S_ISREG(earlier.st_mode) ? static_cast<long long>(earlier.st_size) : 0;
    return true;
  }
  errno = EEXIST;
  file->fail(StagedFile::kNotRenamed);
  return false;
}

bool StagedSet::keepCopy(Member* member) {
  StagedFile* file = member->file;
  const std::string& finalPath = file->final_path_;
  struct stat earlier;
  if (lstat(finalPath.c_str(), &earlier) != 0) {
    file->fail(StagedFile::kNotRenamed);
    return false;
  }
  std::string name = besidePattern(finalPath, kKeptSuffix);
  if (S_ISREG(earlier.st_mode)) {
    if (!copyWhole(finalPath, &name)) {
      file->fail(StagedFile::kNotRenamed);
      return false;
    }
    member->keptPath = name;
    member->earlierOnlyKept = false;
    return true;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fillRandomName(&name);
    if (S_ISLNK(earlier.st_mode)) {
      // A symbolic link is copied as one.
      std::string target(static_cast<size_t>(earlier.st_size) + 1, '\0');
      const ssize_t length = readlink(finalPath.c_str(), &target[0], target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) break;
      target.resize(static_cast<size_t>(length));
      if (symlink(target.c_str(), name.c_str()) == 0) {
        member->keptPath = name;
        member->earlierOnlyKept = false;
        return true;
      }
    } else if (renameNoReplace(finalPath, name)) {
      // Anything else that no copy can be made of moves aside.
      member->keptPath = name;
      member->earlierOnlyKept = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  file->fail(StagedFile::kNotRenamed);
  return false;
}

bool StagedSet::swapIn(Member* member) {
  StagedFile* file = member->file;
  const std::string& finalPath = file->final_path_;
  if (rename(file->temp_path_.c_str(), finalPath.c_str()) == 0) {
    member->swapped = true;
    return true;
  }
  if (!member->earlierExists || !refusesToReplace(errno)) {
    file->fail(StagedFile::kNotRenamed);
    return false;
  }
  // A file system that renames only to free names: the earlier file steps
  // aside first, and the final name is empty until the new file takes it.
  if (!member->keptPath.empty()) {
    if (!removeName(finalPath.c_str())) {
      file->fail(StagedFile::kNotRenamed);
      return false;
    }
  } else {
    std::string name = besidePattern(finalPath, kKeptSuffix);
    for (int attempt = 0;; ++attempt) {
      if (attempt == kNameAttempts) {
        errno = EEXIST;
        file->fail(StagedFile::kNotRenamed);
        return false;
      }
      fillRandomName(&name);
      if (renameNoReplace(finalPath, name)) break;
      if (errno != EEXIST) {
        file->fail(StagedFile::kNotRenamed);
        return false;
      }
    }
    member->keptPath = name;
  }
  member->earlierOnlyKept = true;
  if (rename(file->temp_path_.c_str(), finalPath.c_str()) != 0) {
    file->fail(StagedFile::kNotRenamed);
    return false;
  }
  member->swapped = true;
  return true;
}

bool StagedSet::restoreKept(Member* member) {
  const char* finalPath = member->file->final_path_.c_str();
  if (rename(member->keptPath.c_str(), finalPath) == 0) return true;
  // Where a rename never replaces, the new file goes first.
  return member->swapped && refusesToReplace(errno) && removeName(finalPath) &&
         rename(member->keptPath.c_str(), finalPath) == 0;
}

bool StagedSet::putBack(Member* member, StagedFile::SetOutcome* outcome) {
  StagedFile* file = member->file;
  bool back = true;
  if (member->swapped) {
    // The new file goes: the earlier one takes its name back, or the name
    // is removed where there was none. An earlier file that cannot take it
    // back does not leave the new one there either, beside an earlier set.
    if (!member->keptPath.empty()) back = restoreKept(member);
    if (member->keptPath.empty() || !back) removeName(file->final_path_.c_str());
    member->swapped = false;
    file->lostTemporary();
  } else if (!member->keptPath.empty()) {
    if (member->earlierOnlyKept) {
      back = restoreKept(member);
    } else if (!removeName(member->keptPath.c_str())) {
      outcome->keptBehind.push_back(StagedFile::Displaced{file->final_path_, member->keptPath});
    }
  }
  if (back) {
    member->keptPath.clear();
    member->earlierOnlyKept = false;
  }
  return back;
}

void StagedSet::commit(Member* member, StagedFile::SetOutcome* outcome) {
  if (!member->keptPath.empty() && !removeName(member->keptPath.c_str())) {
    outcome->keptBehind.push_back(StagedFile::Displaced{member->file->final_path_, member->keptPath});
  }
  member->keptPath.clear();
  member->earlierOnlyKept = false;
  member->swapped = false;
  member->file->tookFinalName();
}
