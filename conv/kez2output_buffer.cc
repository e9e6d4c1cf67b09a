#include "kez2output_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "staged_file.h"

static_assert(Kez2OutputBuffer::kBytes % Kez2OutputBuffer::kPiece == 0,
              "a full buffer is written whole");

namespace {
// Without a file, the first memory taken, and the least by which it grows.
constexpr size_t kFirstMemory = size_t(64) << 10;
}  // namespace

Kez2OutputBuffer::Kez2OutputBuffer(StagedFile& file)
    : file_(&file), start_(new char[kBytes]), end_(start_.get()), limit_(start_.get() + kBytes) {
  // Every byte passes through here: a buffer of the stream's own would only
  // cut the pieces again.
  std::setvbuf(file_->stream(), nullptr, _IONBF, 0);
}

Kez2OutputBuffer::Kez2OutputBuffer() = default;

void Kez2OutputBuffer::write(const char* bytes, size_t count) {
  written_ += static_cast<int64_t>(count);
  if (failed_ || count == 0) return;
  // Unbuffered, the stream makes this one write(2) (more only where the
  // system takes part of it).
  if (std::fwrite(bytes, 1, count, file_->stream()) != count) {
    failed_ = true;
    failed_at_ = written_;
  }
}

void Kez2OutputBuffer::grow(size_t needed) {
  const size_t kept = gathered();
  const size_t capacity = static_cast<size_t>(limit_ - start_.get());
  size_t larger = capacity > kFirstMemory ? capacity : kFirstMemory;
  while (larger < needed) larger *= 2;
  std::unique_ptr<char[]> memory(new char[larger]);
  if (kept > 0) std::memcpy(memory.get(), start_.get(), kept);
  start_ = std::move(memory);
  end_ = start_.get() + kept;
  limit_ = start_.get() + larger;
}

void Kez2OutputBuffer::makeRoom() {
  if (file_ == nullptr) {
    grow(gathered() + 1);
    return;
  }
  // Whole pieces only, so that every write but the last starts and ends on
  // a page of the file: the rest moves to the front. (A full buffer is
  // whole pieces, and written whole.)
  const size_t gathered = static_cast<size_t>(end_ - start_.get());
  const size_t sent = gathered - gathered % kPiece;
  write(start_.get(), sent);
  std::memmove(start_.get(), start_.get() + sent, gathered - sent);
  end_ = start_.get() + (gathered - sent);
}

void Kez2OutputBuffer::putPastTheEnd(const char* bytes, size_t count) {
  if (file_ == nullptr) {
    grow(gathered() + count);
    std::memcpy(end_, bytes, count);
    end_ += count;
    return;
  }
  // The buffer filled and written, whole buffers' worth straight from the
  // caller's bytes, the rest gathered: the file still gets kBytes a write,
  // at the bytes where one byte at a time would have sent them.
  const size_t capacity = static_cast<size_t>(limit_ - start_.get());
  const size_t first = static_cast<size_t>(limit_ - end_);
  if (first > 0) std::memcpy(end_, bytes, first);
  end_ = limit_;
  makeRoom();  // all of it: the capacity is whole pieces
  bytes += first;
  count -= first;
  // The last byte stays gathered, as it would one at a time: the write of
  // the buffer it fills waits for a byte more.
  const size_t whole = (count - 1) / capacity * capacity;
  if (whole > 0) {
    // Each of these writes is set off by the byte after it.
    for (size_t sent = 0; sent < whole; sent += capacity) write(bytes + sent, capacity);
  }
  std::memcpy(end_, bytes + whole, count - whole);
  end_ += count - whole;
}

char* Kez2OutputBuffer::roomPastTheEnd(size_t bytes) {
  if (file_ == nullptr) {
    grow(gathered() + bytes);
    return end_;
  }
  // Lent apart: the bytes then reach the buffer as any put would, and the
  // writes fall where they would have fallen.
  if (bytes <= sizeof lent_here_) {
    lent_ = lent_here_;
  } else {
    lent_memory_.reset(new char[bytes]);
    lent_ = lent_memory_.get();
  }
  return lent_;
}

void Kez2OutputBuffer::putLent(char* end) {
  const char* lent = lent_;
  lent_ = nullptr;
  put(lent, static_cast<size_t>(end - lent));
  lent_memory_.reset();
}

void Kez2OutputBuffer::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // Made in place where it fits (its NUL too), else again in room for it.
  const size_t left = static_cast<size_t>(limit_ - end_);
  const int made = std::vsnprintf(end_, left, format, args);
  va_end(args);
  if (made >= 0 && static_cast<size_t>(made) < left) {
    end_ += made;
  } else if (made >= 0) {
    char* at;
    try {
      at = room(static_cast<size_t>(made) + 1);
    } catch (...) {
      va_end(again);
      throw;
    }
    std::vsnprintf(at, static_cast<size_t>(made) + 1, format, again);
    filledTo(at + made);
  }
  va_end(again);
}

void Kez2OutputBuffer::flush() {
  if (file_ == nullptr) return;
  const size_t count = gathered();
  write(start_.get(), count);
  end_ = start_.get();
}

bool Kez2OutputBuffer::close() {
  if (file_ == nullptr) return true;
  flush();
  const bool closed = file_->close();
  return closed && !failed_;
}

void Kez2OutputBuffer::clear(size_t keep) {
  if (static_cast<size_t>(limit_ - start_.get()) > keep) {
    start_.reset();
    limit_ = nullptr;
  }
  end_ = start_.get();
}
