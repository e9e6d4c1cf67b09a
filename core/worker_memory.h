// WORKER_MEMORY: the one rule for the memory of the suite's worker threads:
// what a worker of each kind holds, and how many workers a run starts.
//
// A worker holds, from its run's start to its end, its thread's stack, the
// blocks of the jobs it has in flight and its coder's state. zlib gives its
// own formula for a stream's state at windowBits and memLevel: deflate
// (1 << (windowBits + 2)) + (1 << (memLevel + 9)), inflate 1 << windowBits
// plus about 7 kB; the suite's streams use zlib's defaults (15 and 8).
// The formulas below add these up for each kind of worker, from the chunk
// size (the packer), the body size (the unpacker) or the block size and
// budget (the converter's read-ahead).
//
// A run counts its workers once, when it starts: as many as it wants, fewer
// while its shared part (the calling thread's own, the reader's stack) and
// the workers' together would not fit the address space the process may
// still take (RLIMIT_AS, as `ulimit -v` sets it, less the process's size
// now), none when not even one fits. The formula only makes a shortage
// rare: memory that still runs short once the workers run (the allocator's
// own overhead, a long line, another process's limit) makes the worker hand
// its work back to the calling thread, which goes on from there as one
// thread would. That hand-back is the one recovery.
//
// A cgroup's memory limit is not an address-space limit: it is met when
// pages are touched, and the kernel's OOM killer then ends the process,
// with no message; nothing here sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace WORKER_MEMORY {

// zlib's formulas at its default windowBits (15) and memLevel (8).
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// Deflate's formula leaves out the few kB of the state itself.
constexpr uint64_t kDeflateState =
    (uint64_t{1} << (kWindowBits + 2)) + (uint64_t{1} << (kMemLevel + 9)) + (uint64_t{6} << 10);
constexpr uint64_t kInflateState = (uint64_t{1} << kWindowBits) + (uint64_t{7} << 10);
// libdeflate's whole-buffer decompressor: its tables, about 10 kB.
constexpr uint64_t kWholeInflateState = uint64_t{16} << 10;

// A worker thread's stack (WORK_THREAD::kStackSize) and its guard page.
uint64_t threadStack();

// Jobs in flight per worker: one being worked, one read ahead or waiting to
// be written.
constexpr unsigned kJobsPerWorker = 2;

// A packing worker: its jobs' plain chunks and bodies, the compressed
// stream it builds and deflate's state.
uint64_t compressingWorker(uint64_t plain, uint64_t body);
// An unpacking worker: its jobs' bodies and plain bytes, the whole-body
// decoder's stream and state, the streaming decoder's pieces and inflate's
// state.
uint64_t decompressingWorker(uint64_t plain, uint64_t body);
// A read-ahead worker: its buffer, and its share of the budget with the
// records read from it (a record's tree takes about five times the bytes of
// its line).
uint64_t readingWorker(uint64_t buffer, uint64_t budget);

// Address space the process may still map: RLIMIT_AS less its size now;
// UINT64_MAX without a limit.
uint64_t freeAddressSpace();

// The most workers, from wanted down to 1, for which shared plus each for
// every worker fits freeAddressSpace(); 0 when not even one does.
unsigned workersThatFit(unsigned wanted, uint64_t each, uint64_t shared);

// Once a run's workers have ended: under a limit on the address space, the
// heap's free memory at its end is given back to the system (the
// allocator keeps much of it otherwise), so that the calling thread can map
// again what the workers took, as one thread would have it.
void giveBackFreed();

// Under a limit on the address space, the small blocks that the calling
// thread's cache of freed memory holds (STANDBY_THREAD tells why they
// matter), taken out of it, with a few more of each size; none without a
// limit, or beyond the C library's cache. freeBlocks frees them, on the
// thread that is to keep them until it ends.
std::vector<void*> takeCachedBlocks();
void freeBlocks(std::vector<void*>* blocks);

}  // namespace WORKER_MEMORY
