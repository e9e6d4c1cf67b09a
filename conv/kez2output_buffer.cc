#include "kez2output_buffer.h"

#include <cstdio>
#include <utility>

#include "staged_file.h"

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
  write(start_.get(), static_cast<size_t>(end_ - start_.get()));
  end_ = start_.get();
}

void Kez2OutputBuffer::putPastTheEnd(const char* bytes, size_t count) {
  // The buffer filled and written, whole buffers' worth straight from the
  // caller's bytes, the rest gathered: the file still gets kBytes a write.
  const size_t capacity = static_cast<size_t>(limit_ - start_.get());
  const size_t first = static_cast<size_t>(limit_ - end_);
  std::memcpy(end_, bytes, first);
  end_ = limit_;
  writeOut();
  bytes += first;
  count -= first;
  const size_t whole = count - count % capacity;
  write(bytes, whole);
  std::memcpy(end_, bytes + whole, count - whole);
  end_ += count - whole;
}

char* Kez2OutputBuffer::roomPastTheEnd(size_t bytes) {
  writeOut();
  if (bytes > static_cast<size_t>(limit_ - start_.get())) {
    // Made before the smaller one goes, which holds nothing now.
    std::unique_ptr<char[]> larger(new char[bytes]);
    start_ = std::move(larger);
    end_ = start_.get();
    limit_ = start_.get() + bytes;
  }
  return end_;
}

void Kez2OutputBuffer::flush() { writeOut(); }

bool Kez2OutputBuffer::close() {
  writeOut();
  const bool closed = file_.close();
  return closed && !failed_;
}
