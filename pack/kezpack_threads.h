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
// starts. A larger chunk is not held whole: unpacking streams its body in
// pieces from the reader to the calling thread, which works it as the
// single-threaded run does, and so any chunk larger than the blocks made
// when larger ones (with room beside them for working in pieces) cannot be
// had; packing with a larger chunk size keeps to the single-threaded run.
// When memory is short, a run takes as many workers as the blocks it could
// make (and, for packing, the room its workers' streams and bodies need)
// allow.
//
// Each entry point sets *ran to false, with nothing read or written, when
// the run should or can not be threaded (one thread allowed, too few
// chunks, a key no cipher accepts, a chunk size beyond the bound, no thread
// or no memory for two workers to be had); the caller then goes on on its
// own thread.
// Internal to the packer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kezpack_chunker.h"
#include "kezpack_reader.h"

namespace KEZPACK {

// Unpacking, from chunk 0 on: first is the reader's step for it (its header
// read and checked, the input at its body).
std::string unpackOnThreads(ChunkReader* reader, const ChunkStep& first, Chunker* chunker,
                            const SECRET_TEXT& password, FILE* output, bool* ran);

// Packing plainSize bytes in n chunks of chunkSize (n > 1), nothing read yet:
// the chunks' headers and bodies, the caller then checks the input's end and
// writes the terminal header.
std::string packOnThreads(Chunker* chunker, const SECRET_TEXT& password, FILE* output,
                          uint64_t plainSize, uint64_t chunkSize, int n, bool* ran);

}  // namespace KEZPACK
