// file_reader: the one place where a stream is read to its end. Reads are
// whole blocks (never a byte at a time), every size is checked before it is
// added or allocated, and every reader stops at the end of the stream or at
// a bound that its caller sets, so that a device that never ends (/dev/zero)
// or a file larger than its caller can hold is refused instead of filling
// memory or looping.
//
//   readBlocks  streams the bytes block by block to a consumer (digests);
//   readUpTo    fills a caller's buffer (small files whose buffer is wiped);
//   readWhole   collects the bytes in one malloc'd block (file contents).
//
// Ownership: the caller owns the stream and closes it; a block readWhole
// hands out is the caller's, to be released with free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

enum class FileRead {
  kEnd,        // the stream ended; everything was read
  kFull,       // readUpTo only: the buffer is full, more may follow
  kReadError,  // a read failed; the bytes before it are not the stream's
  kTooLarge,   // readWhole only: more bytes than its bound
  kNoMemory,   // readWhole, digestStream: the block could not be had
  kStopped,    // readBlocks only: the consumer asked to stop
};

// Reads the stream in blocks of up to blockSize bytes into buffer and
// hands each block to consume (its bytes and their count), which returns
// false to stop. *total, when given, counts the bytes handed over.
FileRead readBlocks(FILE* stream, unsigned char* buffer, size_t blockSize,
                    const std::function<bool(const unsigned char*, size_t)>& consume,
                    long long* total = nullptr);

// Reads into buffer until its capacity is full or the stream ends; *length
// is the number of bytes read (also after a read error).
FileRead readUpTo(FILE* stream, unsigned char* buffer, size_t capacity, size_t* length);

// Reads the rest of the stream into one block of *length + 1 bytes (the
// spare byte is left for a terminating NUL), at most maxBytes of them. On
// success *block is the caller's; on every failure *block is null and
// *length counts what was read before it.
FileRead readWhole(FILE* stream, size_t maxBytes, unsigned char** block, size_t* length);

// Opens path for reading ("rb") only when it names a regular file, without
// waiting for a writer when it names a FIFO; null otherwise, as for a file
// that cannot be opened.
FILE* openRegularFile(const std::string& path);
