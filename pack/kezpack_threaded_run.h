// KEZPACK::ThreadedRun: what the threaded pack and unpack runs share
// (kezpack_threads.h): how many workers a run gets, the bound on what a job
// holds, the reading thread with what it hands back, and the output side
// written by the calling thread.
//
// Threads: the reading thread owns the Chunker's input side while it runs;
// the calling thread owns the output (stream, count) and drives the output
// digest; the reader's result and exception are read only after it is
// joined. Internal to the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "digest_thread.h"
#include "secret_text.h"
#include "work_thread.h"

namespace KEZPACK {

class Chunker;

// Jobs in flight per worker: one being worked, one read ahead or waiting
// to be written.
constexpr unsigned kJobsPerWorker = 2;

// The job slots of a run of chunkCount chunks with workers workers: no more
// than there are chunks, since every slot's memory is fresh to the run.
size_t jobSlots(unsigned workers, int chunkCount);

// A job's bytes: a block that grows to the largest size asked of it and is
// kept for the next job in the same slot, its bytes not cleared (whatever
// fills it writes every byte it hands on).
//
// A block of a chunk's size is mapped on its own, aligned for the system's
// large pages and asked to be backed by them: each job of a run takes its
// block fresh, and on small pages a chunk's block costs thousands of page
// faults, which on a file of few chunks outweigh what the threads gain.
class WorkBlock {
 public:
  WorkBlock() = default;
  ~WorkBlock() { drop(); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  // Makes the block n bytes long; throws std::bad_alloc when it cannot.
  void resize(size_t n);
  unsigned char* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  void drop();

  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped for it, 0 when malloc'd
};

// Workers for a run of chunkCount chunks under password, each with at least
// chunksPerWorker chunks to work: 0 when the run is better kept on its own
// thread (one thread allowed, fewer than two workers' chunks, a key no
// cipher accepts; every chunk then fails alike, and the single-threaded run
// reports it).
unsigned workersFor(int chunkCount, int chunksPerWorker, const SECRET_TEXT& password);

// The output of a threaded run, written in order by the calling thread.
class ThreadedOutput {
 public:
  explicit ThreadedOutput(FILE* stream) : stream_(stream) { digest_.start(); }
  // Writes n bytes: false when the write fails. The digest borrows the
  // bytes until it calls returned (at once when n is 0).
  bool lend(const unsigned char* bytes, size_t n, std::function<void()> returned);
  // Writes n bytes, which the digest copies.
  bool copy(const unsigned char* bytes, size_t n);
  uint64_t count() const { return count_; }
  // Waits until every byte is hashed (and every lent piece returned).
  void finish() { digest_state_ = digest_.finish(); }
  // After finish: the bytes written and their digest, to the chunker.
  void handTo(Chunker* chunker) const;

 private:
  bool write(const unsigned char* bytes, size_t n);

  FILE* stream_;
  uint64_t count_ = 0;
  DIGEST_THREAD digest_;
  XMD5 digest_state_;
};

// The reading thread: runs body, catching what it throws; result() and
// thrown() are its outcome once join() has returned.
class ReadingThread {
 public:
  // False when no thread can be had.
  bool start(std::function<std::string()> body);
  void join() { thread_.join(); }
  const std::string& result() const { return result_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  WORK_THREAD thread_;
  std::string result_;
  std::exception_ptr thrown_;
};

}  // namespace KEZPACK
