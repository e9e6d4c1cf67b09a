#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "file_sync.h"
#include "output_mode.h"
#include "rename_no_replace.h"

namespace {

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
// An earlier file kept aside is no temporary: its name says so, so that
// nothing that clears away temporaries takes it for one.
constexpr char kKeptSuffix[] = ".keptXXXXXX";

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The longest name the folder of path allows, NAME_MAX where it does not say
// (or says less than a suffix needs).
size_t longestNameIn(const std::string& path, size_t suffixLength) {
  const long longest = pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
  return longest > static_cast<long>(suffixLength) ? static_cast<size_t>(longest) : NAME_MAX;
}

// The mkstemp pattern of a name beside finalPath: the final name with the
// suffix, its last component cut (at a character boundary, so the name stays
// readable UTF-8) to leave room for the suffix where the folder's name limit
// asks.
std::string besidePattern(const std::string& finalPath, const std::string& suffix) {
  const size_t slash = finalPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = longestNameIn(finalPath, suffix.size()) - suffix.size();
  size_t keep = finalPath.size() - nameStart;
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(finalPath[nameStart + keep]) & 0xC0) == 0x80) {
      --keep;
    }
  }
  return finalPath.substr(0, nameStart + keep) + suffix;
}

// Whether a sticky folder keeps this process from removing or replacing the
// entry at path, a file of the given status: only the owner of the file or of
// the folder, or the superuser, may. No second name of such a file is made,
// as none could be removed again; its rename would be refused anyway.
bool heldBySticky(const std::string& path, const struct stat& file) {
  struct stat folder;
  if (stat(folderOf(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  const uid_t me = geteuid();
  return me != 0 && file.st_uid != me && folder.st_uid != me;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath) : final_path_(std::move(finalPath)) {}

StagedFile::~StagedFile() {
  if (!published_) discard();
}

void StagedFile::fail(Failure step) {
  failed_ = true;
  failure_ = step;
  failure_errno_ = errno;
}

bool StagedFile::open() {
  if (stream_ != nullptr || !temp_path_.empty() || published_) return false;
  std::string name = besidePattern(final_path_, kTemporarySuffix);
  {
    // The file and its record appear together.
    staged_cleanup::SignalBlock block;
    // mkstemp creates with O_CREAT | O_EXCL and mode 0600.
    int fd = mkstemp(&name[0]);
    if (fd < 0) return false;
    temp_path_ = std::move(name);
    record_.path = temp_path_.c_str();
    staged_cleanup::link(&record_);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) ::close(fd);
  }
  failed_ = false;
  failure_ = kNoFailure;
  failure_errno_ = 0;
  if (stream_ == nullptr) {
    discard();
    return false;
  }
  return true;
}

bool StagedFile::close() {
  if (stream_ != nullptr) {
    errno = 0;
    if (fflush(stream_) != 0 || ferror(stream_)) fail(kDataNotWritten);
    if (!failed_ && !OutputMode::forName(final_path_).giveTo(fileno(stream_))) {
      fail(kDataNotWritten);
    }
    // On the disk before the name can lead to it: a crash after the rename
    // must not find a short file under the final name.
    if (!failed_ && !syncFile(fileno(stream_))) fail(kDataNotWritten);
    if (fclose(stream_) != 0 && !failed_) fail(kDataNotWritten);
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

StagedFile::Outcome StagedFile::publish(Replace replace) {
  if (published_) return kPublished;
  if (replace == kReplaceExisting) return publishSet({this}).published ? kPublished : kFailed;
  if (!close()) return kFailed;
  // The temporary name and its record go together, and a claimed final name
  // (renameNoReplace) never outlives the call.
  staged_cleanup::SignalBlock block;
  if (!renameNoReplace(temp_path_, final_path_)) {
    if (errno == EEXIST) return kFinalExists;
    fail(kNotRenamed);
    return kFailed;
  }
  staged_cleanup::unlink(&record_);
  temp_path_.clear();
  if (!syncDirectoryOf(final_path_)) {
    // The name may not last: it is taken back, as nothing stood there.
    fail(kDirectoryNotFlushed);
    unlink(final_path_.c_str());
    return kFailed;
  }
  published_ = true;
  return kPublished;
}

StagedFile::SetOutcome StagedFile::publishSet(const std::vector<StagedFile*>& files) {
  SetOutcome outcome;
  // The flushes of the data take the longest: a signal meanwhile still
  // removes every temporary.
  for (StagedFile* file : files) {
    if (!file->published_ && !file->close()) {
      outcome.published = false;
      outcome.failed = file;
      outcome.unwritten = true;
      return outcome;
    }
  }
  staged_cleanup::SignalBlock block;
  auto undo = [&files, &outcome](const StagedFile* failed, bool unwritten) {
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
      if (!(*file)->putBack()) {
        // Left where it is, for the user: no later step removes it.
        outcome.displaced.insert(outcome.displaced.begin(),
                                 Displaced{(*file)->final_path_, (*file)->kept_path_});
        (*file)->kept_path_.clear();
        (*file)->kept_by_moving_ = false;
      }
    }
    outcome.published = false;
    outcome.failed = failed;
    outcome.unwritten = unwritten;
    return outcome;
  };
  for (StagedFile* file : files) {
    if (!file->published_ && !file->keepAside()) return undo(file, false);
  }
  for (StagedFile* file : files) {
    if (!file->published_ && !file->swapIn()) return undo(file, false);
  }
  for (StagedFile* file : files) {
    if (!file->published_ && !syncDirectoryOf(file->final_path_)) {
      file->fail(kDirectoryNotFlushed);
      return undo(file, true);
    }
  }
  for (StagedFile* file : files) {
    if (!file->published_) file->commit();
  }
  return outcome;
}

bool StagedFile::keepAside() {
  struct stat earlier;
  if (lstat(final_path_.c_str(), &earlier) != 0) {
    if (errno == ENOENT) return true;
    fail(kNotRenamed);
    return false;
  }
  // A rename never replaces a directory, and one must never be moved.
  if (S_ISDIR(earlier.st_mode) || heldBySticky(final_path_, earlier)) {
    errno = S_ISDIR(earlier.st_mode) ? EISDIR : EPERM;
    fail(kNotRenamed);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A fresh name beside the final one: mkstemp finds one, which is freed
    // for the link. link() never replaces or follows what may have taken
    // the name meanwhile; it fails instead, and another name is tried.
    std::string name = besidePattern(final_path_, kKeptSuffix);
    const int descriptor = mkstemp(&name[0]);
    if (descriptor < 0) {
      fail(kNotRenamed);
      return false;
    }
    ::close(descriptor);
    ::unlink(name.c_str());
    // Without AT_SYMLINK_FOLLOW: a symbolic link at the final name is kept
    // aside itself, as the rename will replace the link, not what it leads to.
    if (linkat(AT_FDCWD, final_path_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      kept_path_ = std::move(name);
      kept_by_moving_ = false;
      return true;
    }
    if (errno == EEXIST) continue;
    // No second name to be had (a file system without hard links, another
    // user's file that the system keeps from being linked): the earlier
    // file moves aside, and the final name stays empty until the new file
    // takes it.
    if (!renameNoReplace(final_path_, name)) {
      if (errno == EEXIST) continue;
      fail(kNotRenamed);
      return false;
    }
    kept_path_ = std::move(name);
    kept_by_moving_ = true;
    struct stat moved;
    // What was moved became a directory after all: it goes back.
    if (lstat(kept_path_.c_str(), &moved) != 0 || S_ISDIR(moved.st_mode)) {
      errno = EISDIR;
      fail(kNotRenamed);
      putBack();
      return false;
    }
    return true;
  }
  errno = EEXIST;
  fail(kNotRenamed);
  return false;
}

bool StagedFile::swapIn() {
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    fail(kNotRenamed);
    return false;
  }
  swapped_ = true;
  return true;
}

bool StagedFile::putBack() {
  bool back = true;
  if (swapped_) {
    // The new file goes: the earlier one takes its name back, or the name
    // is removed where there was none. An earlier file that cannot take it
    // back does not leave the new one there either, beside an earlier set.
    if (!kept_path_.empty()) back = rename(kept_path_.c_str(), final_path_.c_str()) == 0;
    if (kept_path_.empty() || !back) ::unlink(final_path_.c_str());
    swapped_ = false;
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
    failed_ = true;
  } else if (!kept_path_.empty()) {
    if (kept_by_moving_) {
      back = rename(kept_path_.c_str(), final_path_.c_str()) == 0;
    } else {
      ::unlink(kept_path_.c_str());
    }
  }
  if (back) {
    kept_path_.clear();
    kept_by_moving_ = false;
  }
  return back;
}

void StagedFile::commit() {
  if (!kept_path_.empty()) ::unlink(kept_path_.c_str());
  kept_path_.clear();
  swapped_ = false;
  staged_cleanup::unlink(&record_);
  published_ = true;
}

void StagedFile::discard() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty() && !published_) {
    staged_cleanup::SignalBlock block;
    unlink(temp_path_.c_str());
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
  }
  failed_ = true;
}

void StagedFile::installSignalCleanup() { staged_cleanup::install(); }
