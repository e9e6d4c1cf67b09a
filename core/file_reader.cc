#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Where the stream's size is unknown (a pipe, a device), the block starts
// at this size and doubles.
constexpr size_t kFirstRoom = 65536;

// Room for the rest of a regular file as it stands now, one byte more, so
// that the read which meets its end is short and no block is grown; 0 when
// the stream is no regular file or its position is unknown.
size_t roomForTheRest(FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const off_t position = ftello(stream);
  if (position < 0 || info.st_size < position) return 0;
  const unsigned long long rest = static_cast<unsigned long long>(info.st_size - position);
  if (rest >= static_cast<unsigned long long>(SIZE_MAX) - 1) return SIZE_MAX;
  return static_cast<size_t>(rest) + 1;
}

}  // namespace

FileRead readUpTo(FILE* stream, unsigned char* buffer, size_t capacity, size_t* length) {
  *length = 0;
  while (*length < capacity) {
    const size_t got = fread(buffer + *length, 1, capacity - *length, stream);
    *length += got;
    if (ferror(stream)) return FileRead::kReadError;
    if (got == 0 || feof(stream)) return FileRead::kEnd;
  }
  return FileRead::kFull;
}

FileRead readBlocks(FILE* stream, unsigned char* buffer, size_t blockSize,
                    const std::function<bool(const unsigned char*, size_t)>& consume,
                    long long* total) {
  if (total != nullptr) *total = 0;
  for (;;) {
    size_t got = 0;
    const FileRead read = readUpTo(stream, buffer, blockSize, &got);
    // A block cut short by a read error is not handed over.
    if (read == FileRead::kReadError) return read;
    if (got > 0) {
      if (total != nullptr) *total += static_cast<long long>(got);
      if (!consume(buffer, got)) return FileRead::kStopped;
    }
    if (read == FileRead::kEnd) return read;
  }
}

FileRead readWhole(FILE* stream, size_t maxBytes, unsigned char** block, size_t* length) {
  *block = nullptr;
  *length = 0;
  // Room for one byte past the bound, so that a stream longer than the
  // bound shows itself without the block ever growing beyond it.
  const size_t roomLimit = maxBytes < SIZE_MAX - 1 ? maxBytes + 1 : SIZE_MAX - 1;
  size_t room = roomForTheRest(stream);
  // A regular file already larger than the bound is refused unread.
  if (room > roomLimit) return FileRead::kTooLarge;
  if (room == 0) room = kFirstRoom;
  if (room > roomLimit) room = roomLimit;
  unsigned char* data = static_cast<unsigned char*>(malloc(room + 1));
  if (data == nullptr) return FileRead::kNoMemory;
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    const FileRead read = readUpTo(stream, data + have, room - have, &got);
    have += got;
    *length = have;
    if (have > maxBytes) {
      free(data);
      return FileRead::kTooLarge;
    }
    if (read == FileRead::kReadError) {
      free(data);
      return read;
    }
    if (read == FileRead::kEnd) break;
    // Full: grow, doubling, up to one byte past the bound.
    const size_t grown = room <= roomLimit / 2 ? room * 2 : roomLimit;
    unsigned char* larger = static_cast<unsigned char*>(realloc(data, grown + 1));
    if (larger == nullptr) {
      free(data);
      return FileRead::kNoMemory;
    }
    data = larger;
    room = grown;
  }
  // Give back what the doubling left unused; a failed shrink keeps the block.
  if (room - have > kFirstRoom) {
    unsigned char* trimmed = static_cast<unsigned char*>(realloc(data, have + 1));
    if (trimmed != nullptr) data = trimmed;
  }
  *block = data;
  return FileRead::kEnd;
}

FILE* openRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer before its
  // type could be looked at. It means nothing to a regular file's reads.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}
