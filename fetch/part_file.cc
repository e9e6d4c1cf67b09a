#include "part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "background_md5.h"
#include "file_reader.h"
#include "file_sync.h"
#include "xmd5.h"

namespace {

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The digest of an open file, which is then closed.
std::string digestAndClose(FILE* stream, long long* size) {
  if (stream == nullptr) return "";
  std::string digest = XMD5::calcStreamHex(stream, size);
  fclose(stream);
  return digest;
}

// The file is read back in large blocks, two of them in turn: while one is
// digested on a helper thread the next is read into the other.
constexpr size_t kReadBlock = size_t{4} << 20;
// When memory is short (a limit on the address space), the file is read in
// blocks this small instead: more calls, but the digest can still be had.
constexpr size_t kSmallReadBlock = size_t{64} << 10;

// Fills the block of blockSize bytes from the descriptor up to its end or
// the file's; false for a failed read.
bool readBlock(int fd, unsigned char* block, size_t blockSize, size_t* got, bool* ended) {
  *got = 0;
  *ended = false;
  while (*got < blockSize) {
    const ssize_t n = read(fd, block + *got, blockSize - *got);
    if (n > 0) {
      *got += static_cast<size_t>(n);
    } else if (n == 0) {
      *ended = true;
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The MD5 hex ("" for no bytes) and size of what the descriptor reads to
// its end, read into the two blocks of blockSize bytes at `blocks`; false
// when a read fails.
bool digestDescriptor(int fd, unsigned char* blocks, size_t blockSize, std::string* md5,
                      long long* size) {
  *md5 = "";
  *size = 0;
  XMD5 running;
  std::unique_ptr<BACKGROUND_MD5> pending;  // over the other block
  long long total = 0;
  for (size_t which = 0;; which ^= 1) {
    unsigned char* block = blocks + which * blockSize;
    size_t got = 0;
    bool ended = false;
    // A digest of the bytes before a failed read would pass for the file's.
    if (!readBlock(fd, block, blockSize, &got, &ended)) return false;
    if (pending != nullptr) running = pending->finish();
    pending.reset();
    if (got > 0) {
      pending.reset(new BACKGROUND_MD5(block, running));
      pending->extendTo(got);
      total += static_cast<long long>(got);
    }
    if (ended) break;
  }
  if (pending != nullptr) running = pending->finish();
  *size = total;
  if (total > 0) *md5 = running.getResultHex();
  return true;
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
  bool ok = ftruncate(fd, start) == 0;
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
  std::unique_ptr<unsigned char[]> own;
  size_t blockSize = kReadBlock;
  if (spare == nullptr || spareSize < 2 * kReadBlock) {
    own.reset(new (std::nothrow) unsigned char[2 * kReadBlock]);
    if (own == nullptr) {
      blockSize = kSmallReadBlock;
      own.reset(new (std::nothrow) unsigned char[2 * kSmallReadBlock]);
    }
    spare = own.get();
  }
  const bool done = spare != nullptr && digestDescriptor(fd, spare, blockSize, md5, size);
  close(fd);
  return done;
}

FETCH_PART_FILE::Publication FETCH_PART_FILE::publish(const std::string& finalName) {
  // A flush started early has taken the data to the disk, or is doing so;
  // the one here then has only what is left (the mode, a tail) to wait for.
  const bool flushedEarly = endFlush();
  const int fd = reopen(O_RDONLY);
  if (fd < 0) return kNotRenamed;
  const bool moded = fchmod(fd, 0666 & ~currentUmask()) == 0;
  const bool flushed = moded && flushedEarly && syncFile(fd);
  close(fd);
  if (!moded) return kNotRenamed;
  if (!flushed) return kFileNotFlushed;
  if (rename(path_.c_str(), finalName.c_str()) != 0) return kNotRenamed;
  return syncDirectoryOf(finalName) ? kPublished : kNameNotFlushed;
}

std::string regularFileDigest(const std::string& path, long long* size) {
  *size = 0;
  return digestAndClose(openRegularFile(path), size);
}
