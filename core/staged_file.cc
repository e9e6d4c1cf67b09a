#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
constexpr size_t kSuffixLength = sizeof kTemporarySuffix - 1;

// The longest name the folder of path allows, NAME_MAX where it does not say.
size_t longestNameIn(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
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
    if (fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
  }
  return !failed_ && !temp_path_.empty();
}

StagedFile::Outcome StagedFile::publish(Replace replace) {
  if (published_) return kPublished;
  if (!close()) return kFailed;
  // The temporary name and its record go together.
  staged_cleanup::SignalBlock block;
  if (replace == kReplaceExisting) {
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) return kFailed;
  } else if (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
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
  staged_cleanup::unlink(&record_);
  published_ = true;
  return kPublished;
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
