#include "staged_file.h"

#include <unistd.h>

#include <cerrno>

#include "file_sync.h"
#include "name_removal.h"
#include "output_mode.h"
#include "publish_lock.h"
#include "rename_no_replace.h"
#include "staged_names.h"
#include "staged_set.h"
#include "system_reason.h"

StagedFile::StagedFile(std::string finalPath, mode_t sourceBits)
    : final_path_(std::move(finalPath)), source_bits_(sourceBits) {}

StagedFile::~StagedFile() {
  if (!published_) discard();
  if (!stray_path_.empty()) {
    staged_cleanup::SignalBlock block;
    removeName(stray_path_.c_str());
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
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      ::close(fd);
    } else {
      record_.descriptor = fd;
    }
    staged_cleanup::link(&record_);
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

int StagedFile::closeStream() {
  // The descriptor leaves the record with the stream, so that the handler
  // never closes a number that has come to be another file's.
  staged_cleanup::SignalBlock block;
  const int result = fclose(stream_);
  stream_ = nullptr;
  record_.descriptor = -1;
  return result;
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
    if (closeStream() != 0 && !failed_) fail(kDataNotWritten);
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
  const PublishLock lock({final_path_});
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
  return StagedSet::publish(files);
}

void StagedFile::tookFinalName() {
  staged_cleanup::unlink(&record_);
  temp_path_.clear();
  published_ = true;
}

void StagedFile::lostTemporary() {
  staged_cleanup::unlink(&record_);
  temp_path_.clear();
  failed_ = true;
}

void StagedFile::discard() {
  if (stream_ != nullptr) closeStream();
  if (!temp_path_.empty() && !published_) {
    staged_cleanup::SignalBlock block;
    if (owns_temporary_) removeName(temp_path_.c_str());
    staged_cleanup::unlink(&record_);
    temp_path_.clear();
  }
  failed_ = true;
}

void StagedFile::installSignalCleanup() { staged_cleanup::install(); }
