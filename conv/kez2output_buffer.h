// Kez2OutputBuffer: the one way the converter's writers put their bytes into
// an output file, gathered in memory and handed to the file a megabyte at a
// time; and, made without a file, the memory in which a read-ahead worker
// makes the bytes of its records for the converter's thread to put into the
// file in turn.
//
// Outputs land on mounts where each write(2) is a round trip to a server
// (SMB shares, SFTP mounts) or a call into a user-space driver (exFAT, FAT):
// a write per line costs there many times the conversion itself. The buffer
// therefore takes the place of the stream's own small buffer (the stream is
// made unbuffered before its first use) and hands the file kBytes in one
// write whenever that much has gathered and a further byte comes, and the
// rest when it is flushed. Every write but the one of a flush is of whole
// pieces (kPiece, a page), so that each starts and ends on a page of the
// file, as a driver or a server writes best. The file receives the bytes in
// the order they were put, unchanged.
//
// Where the writes fall depends only on the bytes put, never on how they
// were cut into puts: a writer's pieces one by one and the same bytes in
// one put send the file the same writes at the same bytes. So the bytes a
// worker made of a record, put at once on the converter's thread, meet a
// failing write where the writer's own pieces would have met it (failedAt).
// room() keeps to this: where too little is left it lends a separate piece
// of memory, whose bytes filledTo() puts as any others.
//
// A write that fails marks the buffer failed, and the stream's error flag,
// which StagedFile::close reports in turn; nothing more is written then, but
// what is put still counts in position().
//
// Without a file the buffer grows to hold what is put, until the owner
// takes it (bytes(), gathered()) and clears it.
//
// Ownership: the buffer borrows the staged file, which belongs to the run's
// output set, from the moment it was created until close(); nothing else
// writes to its stream meanwhile. What is not flushed when the buffer goes
// is lost: close() (or flush()) comes first, before the file is published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

class StagedFile;

class Kez2OutputBuffer {
 public:
  // What gathers before it is written out: at the writers' line rates a
  // write every few milliseconds at most, wherever the file is.
  static constexpr size_t kBytes = size_t(1) << 20;
  static constexpr size_t kPiece = 4096;

  // file: open, and not yet written to. May throw std::bad_alloc.
  explicit Kez2OutputBuffer(StagedFile& file);
  // A buffer of memory alone, empty until the first put.
  Kez2OutputBuffer();
  Kez2OutputBuffer(const Kez2OutputBuffer&) = delete;
  Kez2OutputBuffer& operator=(const Kez2OutputBuffer&) = delete;

  void put(const char* bytes, size_t count) {
    if (count <= static_cast<size_t>(limit_ - end_)) {
      if (count > 0) std::memcpy(end_, bytes, count);
      end_ += count;
    } else {
      putPastTheEnd(bytes, count);
    }
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void put(char c) {
    if (end_ == limit_) makeRoom();
    *end_++ = c;
  }
  // Room for at least `bytes` bytes, for a writer that makes its text in
  // place; filledTo(the end of what it made) then puts them. Valid until
  // the next call. May throw std::bad_alloc for a piece that does not fit
  // what is left.
  char* room(size_t bytes) {
    return bytes <= static_cast<size_t>(limit_ - end_) ? end_ : roomPastTheEnd(bytes);
  }
  void filledTo(char* end) {
    if (lent_ == nullptr) {
      end_ = end;
    } else {
      putLent(end);
    }
  }
  // Puts what printf makes of format and its arguments (nothing for a text
  // that printf cannot make). May throw std::bad_alloc for a text larger
  // than kBytes.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Bytes put so far: the position in the file.
  int64_t position() const { return written_ + static_cast<int64_t>(end_ - start_.get()); }
  // A write to the file has failed.
  bool failed() const { return failed_; }
  // The position at which the first failed write ended, which the byte put
  // there set off (a flush's or a close's end of the bytes); -1 while none
  // has failed.
  int64_t failedAt() const { return failed_at_; }
  // Writes all that has gathered (the next write then starts where this
  // one ended).
  void flush();
  // Writes what has gathered and closes the file (StagedFile::close): false
  // when a write, the flush to the disk or the close failed. The buffer is
  // not used after it.
  bool close();

  // Without a file: what has gathered, and forgetting it (the memory kept
  // unless it has grown past keep bytes).
  const char* bytes() const { return start_.get(); }
  size_t gathered() const { return static_cast<size_t>(end_ - start_.get()); }
  void clear(size_t keep);
  // Forgets what was put after the first `size` bytes.
  void cutTo(size_t size) { end_ = start_.get() + size; }

 private:
  // With a file: writes the whole pieces of what has gathered. Without
  // one: room for at least one byte more.
  void makeRoom();
  void write(const char* bytes, size_t count);
  void putPastTheEnd(const char* bytes, size_t count);
  char* roomPastTheEnd(size_t bytes);
  void putLent(char* end);
  // Without a file: a capacity of at least `needed` bytes, what has
  // gathered kept.
  void grow(size_t needed);

  StagedFile* file_ = nullptr;
  std::unique_ptr<char[]> start_;
  char* end_ = nullptr;    // of what has gathered
  char* limit_ = nullptr;  // of the room
  int64_t written_ = 0;    // handed to the file before start_
  bool failed_ = false;
  int64_t failed_at_ = -1;
  // What room() lent where too little was left, until filledTo(): a few
  // bytes here, more made for the purpose.
  char* lent_ = nullptr;
  std::unique_ptr<char[]> lent_memory_;
  char lent_here_[64];
};
