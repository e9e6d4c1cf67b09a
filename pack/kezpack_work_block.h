// KEZPACK::WorkBlock: a job's bytes in a threaded run: a block that grows to
// the largest size asked of it and is kept for the next job in the same
// slot, its bytes not cleared (whatever fills it writes every byte it hands
// on). The block owns its bytes. Internal to the packer.
//
// A block of a large page or more is mapped on its own, aligned for the
// system's large pages and asked to be backed by them: each job of a run
// takes its block fresh, and on small pages a chunk's block costs thousands
// of page faults, which on a file of few chunks outweigh what the threads
// gain (bench/unpack_small_chunks.sh shows it).
#pragma once

#include <cstddef>

namespace KEZPACK {

class WorkBlock {
 public:
  WorkBlock() = default;
  ~WorkBlock() { drop(); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  // Makes the block n bytes long; throws std::bad_alloc when it cannot.
  void resize(size_t n);
  // What making a block maps for a moment beyond its bytes (it is aligned
  // within a wider mapping).
  static size_t mappingExtra();
  unsigned char* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  void drop();

  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped for it, 0 when malloc'd
};

}  // namespace KEZPACK
