#include "staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "file_sync.h"
#include "output_mode.h"
#include "rename_no_replace.h"
#include "system_reason.h"

namespace {

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
// An earlier file kept aside is no temporary: its name says so, so that
// nothing that clears away temporaries takes it for one.
constexpr char kKeptSuffix[] = ".keptXXXXXX";
constexpr int kNameAttempts = 100;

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

// Creates a new file by the pattern (its last six characters "XXXXXX"
// replaced), exclusively and with the given mode (which the umask narrows,
// as it would a plain create's): mkstemp's, but for the mode, which is
// given at once so that no change of permissions is needed where a mount
// may refuse one. The descriptor, -1 with errno set when none can be made.
int createExclusive(std::string* pattern, mode_t mode) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const size_t start = pattern->size() - 6;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
      const unsigned long mixed = static_cast<unsigned long>(clock()) * 2654435761u ^
                                  static_cast<unsigned long>(getpid()) ^
                                  static_cast<unsigned long>(attempt) << 20 ^
                                  static_cast<unsigned long>(time(nullptr));
      for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mixed >> (5 * i));
    }
    for (size_t i = 0; i < 6; ++i) (*pattern)[start + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    const int descriptor =
        open(pattern->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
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

// How a file system answers a rename onto a name that something holds when
// it renames only to free names (SFTP without its posix-rename extension).
bool refusesToReplace(int error) { return error == EPERM || error == EEXIST; }

// Copies the regular file at from to a new file at to, with from's mode and
// group, flushed to the disk; false (nothing left at to) when it cannot.
bool copyWhole(const std::string& from, std::string* to) {
  const OutputMode mode = OutputMode::forName(from);
  const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (source < 0) return false;
  const int copy = createExclusive(to, mode.creationMode());
  if (copy < 0) {
    const int failure = errno;
    close(source);
    errno = failure;
    return false;
  }
  char block[1 << 16];
  bool whole = true;
  for (;;) {
    const ssize_t got = read(source, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      whole = false;
      break;
    }
    for (ssize_t put = 0; whole && put < got;) {
      const ssize_t wrote = write(copy, block + put, static_cast<size_t>(got - put));
      if (wrote > 0) {
        put += wrote;
      } else if (wrote == 0 || errno != EINTR) {
        whole = false;
      }
    }
    if (!whole) break;
  }
  whole = whole && mode.giveTo(copy) && syncFile(copy);
  const int failure = errno;
  if (close(copy) != 0) whole = false;
  close(source);
  if (!whole) ::unlink(to->c_str());
  errno = failure;
  return whole;
}

// A fresh name beside path for an earlier file to be kept under: created to
// find it, then freed for a link or a rename that never replaces.
bool freeKeptName(const std::string& path, std::string* name) {
  *name = besidePattern(path, kKeptSuffix);
  const int descriptor = createExclusive(name, 0600);
  if (descriptor < 0) return false;
  ::close(descriptor);
  ::unlink(name->c_str());
  return true;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath, mode_t sourceBits)
    : final_path_(std::move(finalPath)), source_bits_(sourceBits) {}

StagedFile::~StagedFile() {
  if (!published_) discard();
  if (!stray_path_.empty()) {
    staged_cleanup::SignalBlock block;
    ::unlink(stray_path_.c_str());
    staged_cleanup::unlink(&record_);
  }
}

void StagedFile::fail(Failure step) {
  failed_ = true;
  failure_ = step;
  failure_errno_ = errno;
}

Status StagedFile::failureStatus() const {
  if (failure_ == kNoFailure) return Status();
  return Status::ioError(failure_errno_ != 0 ? systemReason(failure_errno_) : std::string(),
                         failure_errno_);
}

bool StagedFile::open() {
  if (stream_ != nullptr || !temp_path_.empty() || published_) return false;
  std::string name = besidePattern(final_path_, kTemporarySuffix);
  const mode_t mode = OutputMode::forName(final_path_, source_bits_).creationMode();
  {
    // The file and its record appear together.
    staged_cleanup::SignalBlock block;
    int fd = createExclusive(&name, mode);
    if (fd < 0) return false;
    temp_path_ = std::move(name);
    record_.path = temp_path_.c_str();
    staged_cleanup::link(&record_);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) ::close(fd);
  }
  owns_temporary_ = true;
  failed_ = false;
  failure_ = kNoFailure;
  failure_errno_ = 0;
  if (stream_ == nullptr) {
    discard();
    return false;
  }
  return true;
}

bool StagedFile::adopt(int descriptor, std::string tempPath) {
  if (stream_ != nullptr || !temp_path_.empty() || published_) {
    ::close(descriptor);
    return false;
  }
  stream_ = fdopen(descriptor, "rb");
  if (stream_ == nullptr) {
    ::close(descriptor);
    return false;
  }
  temp_path_ = std::move(tempPath);
  owns_temporary_ = false;
  failed_ = false;
  failure_ = kNoFailure;
  failure_errno_ = 0;
  return true;
}

bool StagedFile::close() {
  if (stream_ != nullptr) {
    errno = 0;
    if (fflush(stream_) != 0 || ferror(stream_)) fail(kDataNotWritten);
    if (!failed_ && !OutputMode::forName(final_path_, source_bits_).giveTo(fileno(stream_))) {
      fail(kDataNotWritten);
    }
    // On the disk before the name can lead to it: a crash after the rename
    // must not find a short file under the final name.
    if (!failed_ && !syncFile(fileno(stream_))) fail(kDataNotWritten);
    // Closed before the rename: a share that refuses to rename an open file
    // (SMB) takes this one.
    if (fclose(stream_) != 0 && !failed_) fail(kDataNotWritten);
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

StagedFile::Outcome StagedFile::publish(Replace replace) {
  if (published_) return kPublished;
  if (replace == kReplaceExisting) {
    publishSet({this});
    return published_ && failure_ == kNoFailure ? kPublished : kFailed;
  }
  if (!close()) return kFailed;
  // The temporary name and its record go together.
  staged_cleanup::SignalBlock block;
  bool temporaryLeft = false;
  if (!renameNoReplace(temp_path_, final_path_, &temporaryLeft)) {
    if (errno == EEXIST) return kFinalExists;
    fail(kNotRenamed);
    return kFailed;
  }
  if (temporaryLeft) {
    // A second name of the published file: the record keeps it, so that a
    // signal removes it, and so does the end of this object.
    stray_path_ = temp_path_;
    record_.path = stray_path_.c_str();
  } else {
    staged_cleanup::unlink(&record_);
  }
  temp_path_.clear();
  published_ = true;
  if (!syncDirectoryOf(final_path_)) {
    // The file is whole and has its name, which may not last a crash: it
    // keeps it, and the caller says so.
    fail(kDirectoryNotFlushed);
    return kFailed;
  }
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
  auto undo = [&files, &outcome](const StagedFile* failed) {
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
      if (!(*file)->putBack()) {
        // Left where it is, for the user: no later step removes it.
        outcome.displaced.insert(outcome.displaced.begin(),
                                 Displaced{(*file)->final_path_, (*file)->kept_path_});
        (*file)->kept_path_.clear();
        (*file)->earlier_only_kept_ = false;
      }
    }
    outcome.published = false;
    outcome.failed = failed;
    return outcome;
  };
  std::vector<StagedFile*> order;
  for (StagedFile* file : files) {
    if (file->published_) continue;
    if (!file->keepAside()) return undo(file);
    order.push_back(file);
  }
  // An earlier file that has no second name is copied aside, so that a
  // failed set can put it back; but for the largest, renamed last, which
  // nothing can fail after.
  StagedFile* last = nullptr;
  for (StagedFile* file : order) {
    if (file->unkept_size_ >= 0 && (last == nullptr || file->unkept_size_ > last->unkept_size_)) {
      last = file;
    }
  }
  if (last != nullptr) {
    for (StagedFile* file : order) {
      if (file != last && file->unkept_size_ >= 0 && !file->keepCopy()) return undo(file);
    }
    order.erase(std::find(order.begin(), order.end(), last));
    order.push_back(last);
  }
  for (StagedFile* file : order) {
    if (!file->swapIn()) return undo(file);
  }
  for (StagedFile* file : order) file->commit();
  // Every file is whole and has its name: one whose directory cannot be
  // flushed keeps it too, as the earlier file is gone, and the caller says
  // that the name may not last a crash.
  for (StagedFile* file : order) {
    if (!syncDirectoryOf(file->final_path_)) {
      file->fail(kDirectoryNotFlushed);
      outcome.published = false;
      outcome.failed = file;
      outcome.unwritten = true;
      return outcome;
    }
  }
  return outcome;
}

bool StagedFile::keepAside() {
  unkept_size_ = -1;
  earlier_exists_ = false;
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
  earlier_exists_ = true;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name;
    if (!freeKeptName(final_path_, &name)) {
      fail(kNotRenamed);
      return false;
    }
    // link() never replaces or follows what may have taken the name
    // meanwhile; it fails instead, and another name is tried. Without
    // AT_SYMLINK_FOLLOW: a symbolic link at the final name is kept aside
    // itself, as the rename will replace the link, not what it leads to.
    if (linkat(AT_FDCWD, final_path_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      kept_path_ = std::move(name);
      earlier_only_kept_ = false;
      return true;
    }
    if (errno == EEXIST) continue;
    // No second name to be had (a file system without hard links, another
    // user's file that the system keeps from being linked): the earlier
    // file stays where it is, for the rename over it; the set decides
    // whether it needs a copy.
    unkept_size_ = S_ISREG(earlier.st_mode) ? static_cast<long long>(earlier.st_size) : 0;
    return true;
  }
  errno = EEXIST;
  fail(kNotRenamed);
  return false;
}

bool StagedFile::keepCopy() {
  struct stat earlier;
  if (lstat(final_path_.c_str(), &earlier) != 0) {
    fail(kNotRenamed);
    return false;
  }
  if (S_ISREG(earlier.st_mode)) {
    std::string name = besidePattern(final_path_, kKeptSuffix);
    if (!copyWhole(final_path_, &name)) {
      fail(kNotRenamed);
      return false;
    }
    kept_path_ = std::move(name);
    earlier_only_kept_ = false;
    return true;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name;
    if (!freeKeptName(final_path_, &name)) break;
    if (S_ISLNK(earlier.st_mode)) {
      // A symbolic link is copied as one.
      std::string target(static_cast<size_t>(earlier.st_size) + 1, '\0');
      const ssize_t length = readlink(final_path_.c_str(), &target[0], target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) break;
      target.resize(static_cast<size_t>(length));
      if (symlink(target.c_str(), name.c_str()) == 0) {
        kept_path_ = std::move(name);
        earlier_only_kept_ = false;
        return true;
      }
    } else if (renameNoReplace(final_path_, name)) {
      // Anything else that no copy can be made of moves aside.
      kept_path_ = std::move(name);
      earlier_only_kept_ = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  fail(kNotRenamed);
  return false;
}

bool StagedFile::swapIn() {
  if (rename(temp_path_.c_str(), final_path_.c_str()) == 0) {
    swapped_ = true;
    return true;
  }
  if (!earlier_exists_ || !refusesToReplace(errno)) {
    fail(kNotRenamed);
    return false;
  }
  // A file system that renames only to free names: the earlier file steps
  // aside first, and the final name is empty until the new file takes it.
  if (!kept_path_.empty()) {
    if (::unlink(final_path_.c_str()) != 0) {
      fail(kNotRenamed);
      return false;
    }
  } else {
    std::string name;
    for (int attempt = 0;; ++attempt) {
      if (attempt == kNameAttempts || !freeKeptName(final_path_, &name)) {
        fail(kNotRenamed);
        return false;
      }
      if (renameNoReplace(final_path_, name)) break;
      if (errno != EEXIST) {
        fail(kNotRenamed);
        return false;
      }
    }
    kept_path_ = std::move(name);
  }
  earlier_only_kept_ = true;
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    fail(kNotRenamed);
    return false;
  }
  swapped_ = true;
  return true;
}

bool StagedFile::restoreKept() {
  if (rename(kept_path_.c_str(), final_path_.c_str()) == 0) return true;
  // Where a rename never replaces, the new file goes first.
  return swapped_ && refusesToReplace(errno) && ::unlink(final_path_.c_str()) == 0 &&
         rename(kept_path_.c_str(), final_path_.c_str()) == 0;
}

bool StagedFile::putBack() {
  bool back = true;
  if (swapped_) {
    // The new file goes: the earlier one takes its name back, or the name
    // is removed where there was none. An earlier file that cannot take it
    // back does not leave the new one there either, beside an earlier set.
    if (!kept_path_.empty()) back = restoreKept();
    if (kept_path_.empty() || !back) ::unlink(final_path_.c_str());
    swapped_ = false;
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
    failed_ = true;
  } else if (!kept_path_.empty()) {
    if (earlier_only_kept_) {
      back = restoreKept();
    } else {
      ::unlink(kept_path_.c_str());
    }
  }
  if (back) {
    kept_path_.clear();
    earlier_only_kept_ = false;
  }
  return back;
}

void StagedFile::commit() {
  if (!kept_path_.empty()) ::unlink(kept_path_.c_str());
  kept_path_.clear();
  earlier_only_kept_ = false;
  swapped_ = false;
  staged_cleanup::unlink(&record_);
  temp_path_.clear();
  published_ = true;
}

void StagedFile::discard() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty() && !published_) {
    staged_cleanup::SignalBlock block;
    if (owns_temporary_) unlink(temp_path_.c_str());
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
  }
  failed_ = true;
}

void StagedFile::installSignalCleanup() { staged_cleanup::install(); }
