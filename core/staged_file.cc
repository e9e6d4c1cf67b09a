#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "file_sync.h"

namespace {

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
constexpr size_t kSuffixLength = sizeof kTemporarySuffix - 1;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The longest name the folder of path allows, NAME_MAX where it does not say.
size_t longestNameIn(const std::string& path) {
  const long longest = pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
  return longest > static_cast<long>(kSuffixLength) ? static_cast<size_t>(longest) : NAME_MAX;
}

// The mkstemp pattern of the temporary: the final name with the suffix, its
// last component cut (at a character boundary, so the name stays readable
// UTF-8) to leave room for the suffix where the folder's name limit asks.
std::string temporaryPattern(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = longestNameIn(finalPath) - kSuffixLength;
  size_t keep = finalPath.size() - nameStart;
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(finalPath[nameStart + keep]) & 0xC0) == 0x80) {
      --keep;
    }
  }
  return finalPath.substr(0, nameStart + keep) + kTemporarySuffix;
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

// Renames from to the free name to, never over an entry that took it
// meanwhile, where the file system can tell.
bool moveAside(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath) : final_path_(std::move(finalPath)) {}

StagedFile::~StagedFile() {
  if (!published_) discard();
}

bool StagedFile::open() {
  if (stream_ != nullptr || !temp_path_.empty() || published_) return false;
  std::string name = temporaryPattern(final_path_);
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
  if (stream_ == nullptr) {
    discard();
    return false;
  }
  return true;
}

bool StagedFile::close() {
  if (stream_ != nullptr) {
    if (fflush(stream_) != 0 || ferror(stream_)) failed_ = true;
    if (fchmod(fileno(stream_), 0666 & ~currentUmask()) != 0) failed_ = true;
    // On the disk before the name can lead to it: a crash after the rename
    // must not find a short file under the final name.
    if (!failed_ && !syncFile(fileno(stream_))) failed_ = true;
    if (fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

StagedFile::Outcome StagedFile::publish(Replace replace) {
  if (published_) return kPublished;
  if (replace == kReplaceExisting) return publishSet({this}).published ? kPublished : kFailed;
  if (!close()) return kFailed;
  // The temporary name and its record go together.
  staged_cleanup::SignalBlock block;
  if (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
                RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return kFinalExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return kFailed;
    // A file system without an atomic no-replace rename: link() refuses an
    // existing name just the same, and the temporary name then goes.
    if (link(temp_path_.c_str(), final_path_.c_str()) != 0) {
      return errno == EEXIST ? kFinalExists : kFailed;
    }
    unlink(temp_path_.c_str());
  }
  if (!syncDirectoryOf(final_path_)) {
    // The name may not last: it is taken back, as nothing stood there.
    unlink(final_path_.c_str());
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
    failed_ = true;
    return kFailed;
  }
  staged_cleanup::unlink(&record_);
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
  auto fail = [&files, &outcome](const StagedFile* failed, bool unwritten) {
    for (auto file = files.rbegin(); file != files.rend(); ++file) (*file)->putBack();
    outcome.published = false;
    outcome.failed = failed;
    outcome.unwritten = unwritten;
    return outcome;
  };
  for (StagedFile* file : files) {
    if (!file->published_ && !file->keepAside()) return fail(file, false);
  }
  for (StagedFile* file : files) {
    if (!file->published_ && !file->swapIn()) return fail(file, false);
  }
  for (StagedFile* file : files) {
    if (!file->published_ && !syncDirectoryOf(file->final_path_)) return fail(file, true);
  }
  for (StagedFile* file : files) {
    if (!file->published_) file->commit();
  }
  return outcome;
}

bool StagedFile::keepAside() {
  struct stat earlier;
  if (lstat(final_path_.c_str(), &earlier) != 0) return errno == ENOENT;
  // A rename never replaces a directory, and one must never be moved.
  if (S_ISDIR(earlier.st_mode) || heldBySticky(final_path_, earlier)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A fresh name beside the final one: mkstemp finds one, which is freed
    // for the link. link() never replaces or follows what may have taken
    // the name meanwhile; it fails instead, and another name is tried.
    std::string name = temporaryPattern(final_path_);
    const int descriptor = mkstemp(&name[0]);
    if (descriptor < 0) return false;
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
    if (!moveAside(final_path_, name)) {
      if (errno == EEXIST) continue;
      return false;
    }
    kept_path_ = std::move(name);
    kept_by_moving_ = true;
    struct stat moved;
    // What was moved became a directory after all: it goes back.
    if (lstat(kept_path_.c_str(), &moved) != 0 || S_ISDIR(moved.st_mode)) {
      putBack();
      return false;
    }
    return true;
  }
  return false;
}

bool StagedFile::swapIn() {
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) return false;
  swapped_ = true;
  return true;
}

void StagedFile::putBack() {
  if (swapped_) {
    // The new file goes: the earlier one takes its name back, or the name
    // is removed where there was none.
    if (!kept_path_.empty()) {
      rename(kept_path_.c_str(), final_path_.c_str());
    } else {
      ::unlink(final_path_.c_str());
    }
    swapped_ = false;
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
    failed_ = true;
  } else if (!kept_path_.empty()) {
    if (kept_by_moving_) {
      rename(kept_path_.c_str(), final_path_.c_str());
    } else {
      ::unlink(kept_path_.c_str());
    }
  }
  kept_path_.clear();
  kept_by_moving_ = false;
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
