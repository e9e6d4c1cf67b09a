#include "kez2output_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "staged_file.h"

static_assert(Kez2OutputBuffer::kBytes % Kez2OutputBuffer::kPiece == 0,
              "a full buffer is written whole");

Kez2OutputBuffer::Kez2OutputBuffer(StagedFile& file)
    : file_(file), start_(new char[kBytes]), end_(start_.get()), limit_(start_.get() + kBytes) {
  // Every byte passes through here: a buffer of the stream's own would only
  // cut the pieces again.
  std::setvbuf(file_.stream(), nullptr, _IONBF, 0);
}

void Kez2OutputBuffer::write(const char* bytes, size_t count) {
  written_ += static_cast<int64_t>(count);
  if (failed_ || count == 0) return;
  // Unbuffered, the stream makes this one write(2) (more only where the
  // system takes part of it).
  if (std::fwrite(bytes, 1, count, file_.stream()) != count) failed_ = true;
}

void Kez2OutputBuffer::writeOut() {
  // Whole pieces only, so that every write but the last starts and ends on
  // a page of the file: the rest moves to the front.
  const size_t gathered = static_cast<size_t>(end_ - start_.get());
  const size_t sent = gathered - gathered % kPiece;
  write(start_.get(), sent);
  std::memmove(start_.get(), start_.get() + sent, gathered - sent);
  end_ = start_.get() + (gathered - sent);
}

void Kez2OutputBuffer::putPastTheEnd(const char* bytes, size_t count) {
  // The buffer filled and written, whole buffers' worth straight from the
  // caller's bytes, the rest gathered: the file still gets kBytes a write.
  const size_t capacity = static_cast<size_t>(limit_ - start_.get());
  const size_t first = static_cast<size_t>(limit_ - end_);
  std::memcpy(end_, bytes, first);
  end_ = limit_;
  writeOut();  // all of it: the capacity is whole pieces
  bytes += first;
  count -= first;
  const size_t whole = count - count % capacity;
  write(bytes, whole);
  std::memcpy(end_, bytes + whole, count - whole);
  end_ += count - whole;
}

char* Kez2OutputBuffer::roomPastTheEnd(size_t bytes) {
  writeOut();
  const size_t kept = static_cast<size_t>(end_ - start_.get());
  if (bytes > static_cast<size_t>(limit_ - end_)) {
    // A piece larger than the buffer: a larger buffer, of whole pieces,
    // with what is kept at its front.
    const size_t capacity = (kept + bytes + kPiece - 1) / kPiece * kPiece;
    std::unique_ptr<char[]> larger(new char[capacity]);
    std::memcpy(larger.get(), start_.get(), kept);
    start_ = std::move(larger);
    end_ = start_.get() + kept;
    limit_ = start_.get() + capacity;
  }
  return end_;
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
    end_ = at + made;
  }
  va_end(again);
}

void Kez2OutputBuffer::flush() {
  write(start_.get(), static_cast<size_t>(end_ - start_.get()));
  end_ = start_.get();
}

bool Kez2OutputBuffer::close() {
  flush();
  const bool closed = file_.close();
  return closed && !failed_;
}
