// KEZPACK threaded runs: packing and unpacking with the chunk bodies worked
// by a pool of threads (ORDERED_WORK), the input read in order by a reading
// thread and the output written in order by the calling thread, which also
// calls the progress callback, so that every byte, text and callback is what
// the single-threaded run gives.
//
//   reading thread  the Chunker's input side: headers, bodies or plain
//                   chunks read in order, the input counted and hashed as
//                   it is read (that stream's digest is the reader's own)
//   workers         a body decrypted and uncompressed, or a chunk
//                   compressed and encrypted, each with its own coder
//   calling thread  results taken in order, headers and bodies written,
//                   progress called; the output's digest on a DIGEST_THREAD
// Failures are reported in stream order: a chunk's failure (or the
// reader's, which comes after every chunk it has handed on) ends the run at
// the first failing chunk, as the single-threaded loop would meet it.
// Exceptions are carried to the calling thread and thrown there, in the
// same order.
//
// Memory is set by the program: two jobs per worker (no more than there are
// chunks), each holding at most a chunk of the default chunk size and its
// body, their blocks made for the run's chunk size before any thread
// starts, and so is each worker's coder with everything it needs for such
// chunks. A run takes as many workers as WORKER_MEMORY's formula for them
// fits in the address space, or none. A larger chunk is not held whole:
// unpacking streams its body in pieces from the reader to the calling
// thread, which works it as the single-threaded run does, and so does any
// chunk larger than the blocks made when larger ones cannot be had; packing
// with a larger chunk size keeps to the single-threaded run.
//
// Should memory still run short once the threads run (another process
// takes what was free, a worker's cipher finds none), the run gives the
// rest back: the threads end and give their memory back, the input goes
// back to the start of the first chunk not written, and the calling thread
// goes on from there as the single-threaded run would, with the output,
// its count and digest, and the progress so far kept. So a shortage ends a
// threaded run only where the single-threaded run would run short too.
//
// Each entry point sets *end to kNotRun, with nothing read or written and an
// ok result, when the run should or can not be threaded (one thread
// allowed, too little work, a key no cipher accepts, a chunk size beyond
// the bound, no thread or no memory for a worker to be had); the caller
// then goes on on its own thread. kFinished: the result is the run's.
// kHandedBack: ok when the caller is to go on from where the run stopped,
// else why the input could not be put back.
// Internal to the packer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kezpack_chunker.h"
#include "kezpack_reader.h"
#include "status.h"

namespace KEZPACK {

enum class ThreadedEnd { kNotRun, kFinished, kHandedBack };

// Unpacking, from chunk 0 on: first is the reader's step for it (its header
// read and checked, the input at its body), before the walk's mark before
// that header. Handed back, the walk stands where next() gives the first
// chunk not written.
Status unpackOnThreads(ChunkReader* reader, const ChunkReader::Mark& before, const ChunkStep& first,
                       Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                       ThreadedEnd* end);

// Packing plainSize bytes in n chunks of chunkSize (n > 1), nothing read yet:
// the chunks' headers and bodies, the caller then checks the input's end and
// writes the terminal header. Handed back, *resumeAt is the first chunk not
// written, whose plain bytes come next.
Status packOnThreads(Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                     uint64_t plainSize, uint64_t chunkSize, int n, ThreadedEnd* end,
                     int* resumeAt);

}  // namespace KEZPACK
