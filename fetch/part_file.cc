#include "part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "digest_thread.h"
#include "file_reader.h"
#include "file_sync.h"
#include "staged_file.h"
#include "xmd5.h"

namespace {

// The MD5 hex ("" for no bytes) and size of what an open file holds from its
// position on, read through digestStream; the file is then closed. False
// when it cannot be read to its end or there is no memory to read it with.
bool digestAndClose(FILE* stream, std::string* md5, long long* size, unsigned char* spare,
                    size_t spareSize) {
  *md5 = "";
  *size = 0;
  if (stream == nullptr) return false;
  XMD5 digest;
  const bool read = digestStream(stream, &digest, size, spare, spareSize) == FileRead::kEnd;
  fclose(stream);
  if (read && *size > 0) *md5 = digest.getResultHex();
  return read;
}

}  // namespace

FETCH_PART_FILE::FETCH_PART_FILE(std::string path) : path_(std::move(path)) {}

FETCH_PART_FILE::~FETCH_PART_FILE() {
  if (fd_ >= 0) close(fd_);
  endFlush();
}

void FETCH_PART_FILE::startFlush() {
  if (flush_fd_ >= 0) return;
  flush_fd_ = reopen(O_RDONLY);
  if (flush_fd_ < 0) return;
  flush_ok_ = false;
  const int fd = flush_fd_;
  // Without a thread, publish() flushes on its own.
  if (!flusher_.start([this, fd] { flush_ok_ = syncFile(fd); })) endFlush();
}

bool FETCH_PART_FILE::endFlush() {
  flusher_.join();
  if (flush_fd_ < 0) return true;
  close(flush_fd_);
  flush_fd_ = -1;
  return flush_ok_;
}

int FETCH_PART_FILE::reopen(int flags) const {
  if (!created_) return -1;
  // O_NONBLOCK: a name that has come to be a pipe is refused, not waited on.
  const int fd = open(path_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device_ ||
      info.st_ino != inode_) {
    close(fd);
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

bool FETCH_PART_FILE::openPart() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (created_) {
    fd_ = reopen(O_WRONLY);
    return fd_ >= 0;
  }
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) return false;
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    // Made by this download, though it cannot be told apart later: left in
    // place like any other file of a failed download.
    close(fd_);
    fd_ = -1;
    return false;
  }
  created_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return true;
}

bool FETCH_PART_FILE::writePart(const unsigned char* bytes, size_t n, size_t* written) {
  *written = 0;
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  const off_t start = static_cast<off_t>(completed_);
  // Only what a failed attempt left is cut off: a file system that cannot
  // truncate (FAT under FUSE) takes a part after complete ones all the same.
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && (info.st_size == start || ftruncate(fd, start) == 0);
  while (ok && *written < n) {
    const ssize_t put = pwrite(fd, bytes + *written, n - *written, start + static_cast<off_t>(*written));
    if (put > 0) {
      *written += static_cast<size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      ok = false;
    }
  }
  // A failed close can be the first sign that the data did not all arrive.
  if (close(fd) != 0) ok = false;
  if (ok) completed_ += n;
  return ok;
}

bool FETCH_PART_FILE::digest(std::string* md5, long long* size, unsigned char* spare,
                             size_t spareSize) const {
  *md5 = "";
  *size = 0;
  const int fd = reopen(O_RDONLY);
  if (fd < 0) return false;
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return digestAndClose(stream, md5, size, spare, spareSize);
}

FETCH_PART_FILE::Publication FETCH_PART_FILE::publish(const std::string& finalName) {
  // A flush started early has taken the data to the disk, or is doing so;
  // the one here then has only what is left (a tail) to wait for. Its
  // descriptor is closed by now, as the rename needs.
  const bool flushedEarly = endFlush();
  const int fd = reopen(O_RDONLY);
  if (fd < 0) return kNotRenamed;
  if (!flushedEarly) {
    close(fd);
    return kFileNotFlushed;
  }
  // The steps of every output: the mode and group, the flush, the close,
  // the rename and the directory's flush.
  StagedFile staged(finalName);
  if (!staged.adopt(fd, path_)) return kNotRenamed;
  if (staged.publish(StagedFile::kReplaceExisting) == StagedFile::kPublished) return kPublished;
  switch (staged.failure()) {
    case StagedFile::kDataNotWritten:
      return kFileNotFlushed;
    case StagedFile::kDirectoryNotFlushed:
      return kNameMayNotLast;
    default:
      return kNotRenamed;
  }
}

std::string regularFileDigest(const std::string& path, long long* size) {
  std::string md5;
  digestAndClose(openRegularFile(path), &md5, size, nullptr, 0);
  return md5;
}
