// FETCH_PART_FILE: the temporary file in which a download joins its parts,
// and its hand-over to StagedFile (core/staged_file.h), which publishes it
// under its final name as it publishes every output, once the whole has been
// checked.
//
// The working directory may be shared with other users: the first part
// creates the file exclusively, never through a link, readable by its owner
// only; every later part, the read-back and the publish reopen the name
// without following a link and go on only while it leads to the file this
// download created. A part is written after the parts already completed,
// so whatever a failed attempt left behind it is cut off before the next
// attempt writes the same part again.
//
// Nothing here removes the file: a failed download leaves it under its own
// name. The object owns no open descriptor between calls, but for the one
// an early flush works on (startFlush), on a thread of the object's own
// until publish() or the object's end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "work_thread.h"

class FETCH_PART_FILE {
 public:
  explicit FETCH_PART_FILE(std::string path);
  ~FETCH_PART_FILE();
  FETCH_PART_FILE(const FETCH_PART_FILE&) = delete;
  FETCH_PART_FILE& operator=(const FETCH_PART_FILE&) = delete;

  const std::string& path() const { return path_; }

  // Opens the file for the next part: creates it on first use, otherwise
  // reopens it; false when it cannot be had (a name that already exists
  // before the first part, or that now leads elsewhere, among others).
  bool openPart();
  // Writes the part after the completed ones, with as many calls as the
  // kernel needs, and closes the file. *written counts the bytes that
  // reached it. True, and the part counts as completed, only when every
  // byte was written and the close succeeded.
  bool writePart(const unsigned char* bytes, size_t n, size_t* written);

  // The MD5 hex (*md5, "" for no bytes) and size of the file as it is on
  // disk, read back through the file this download created; false when
  // they cannot be had (the file cannot be reopened or read, or there is no
  // memory to read it with), which says nothing of its contents. The file
  // is read in blocks of some megabytes, into the caller's spare memory when
  // it lends enough (spareSize bytes at spare, free for the call), else
  // into blocks of its own, small ones when memory is short.
  bool digest(std::string* md5, long long* size, unsigned char* spare = nullptr,
              size_t spareSize = 0) const;

  // Starts flushing the file to the disk on a thread, beside what the
  // caller does next (reading the file back for its digest), so that the
  // flush publish() must wait for has little left. Nothing when no thread
  // can be had: publish() then flushes it all.
  void startFlush();

  enum Publication {
    kPublished,
    kNotRenamed,      // the name leads elsewhere now, or the rename failed
    kFileNotFlushed,  // the data may not all be on the disk; not renamed
    kNameMayNotLast,  // renamed, but the directory's flush failed: the
                      // file is under finalName, which may not outlast a
                      // crash
  };
  // Publishes the file under finalName, replacing a file of that name, by
  // the steps of every output (StagedFile); a file that fails to take the
  // name keeps the mode it was to have there.
  Publication publish(const std::string& finalName);

 private:
  // The name opened with flags and checked to lead to the file created; -1
  // otherwise.
  int reopen(int flags) const;
  // Waits for the early flush and closes its descriptor: whether it
  // succeeded (true when none was started).
  bool endFlush();

  std::string path_;
  bool created_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int fd_ = -1;                // open between openPart and writePart
  unsigned long long completed_ = 0;  // bytes of the parts written in full
  int flush_fd_ = -1;          // the early flush's, until endFlush
  bool flush_ok_ = false;      // written by the flush's thread, read after its join
  WORK_THREAD flusher_;
};

// The MD5 hex and size of an existing regular file, such as an older file
// under the final name; "" (size 0) for anything else, without waiting on a
// pipe or device.
std::string regularFileDigest(const std::string& path, long long* size);
