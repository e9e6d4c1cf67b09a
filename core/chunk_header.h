// CHUNK_HEADER: the text headers of the chunked container (chunk_layout.h),
// written and read in one place for the packer's files and the fetch
// library's payloads.
//
// A header is a tree in its one-line text form followed by one NUL byte.
// Chunk header k holds, in this order, chunk_count (i) and total_size_raw
// (l) when k is 0, then chunk_part (i), chunk_size_raw (i) and
// chunk_size_pack (i); the terminal header holds only time_packed (t).
//
// This class builds those trees and reads back what a tree holds of the
// layout's members. How a reader finds a header, how long a header text may
// be, which members it demands and what it says when they are missing or
// wrong are the reader's own: the packer and the payload container differ
// there, so none of it is decided here. Everything is static or a plain
// value; nothing is shared between callers.
#pragma once

#include <cstddef>

#include "rosetta.h"
#include "xtime.h"

class CHUNK_HEADER {
 public:
  static const char kChunkCount[];
  static const char kTotalSizeRaw[];
  static const char kChunkPart[];
  static const char kChunkSizeRaw[];
  static const char kChunkSizePack[];
  static const char kTimePacked[];

  // Chunk sizes, counts and parts are signed 32-bit in the headers.
  static constexpr long long kLargestSize = 2147483647;

  // The header tree of chunk `part`; the file-wide chunkCount and
  // totalSizeRaw are written into the header of chunk 0 only.
  static ROSETTA chunkTree(int part, int chunkSizeRaw, int chunkSizePack, int chunkCount,
                           long long totalSizeRaw);
  // The terminal header tree.
  static ROSETTA terminalTree(const XTIME& timePacked);

  // How reading a header text went: read without a complaint of the tree,
  // read with the tree's result false or the tree left invalid, or a tree
  // exception (a text that is no tree text).
  enum Reading { kRead, kRefused, kThrew };
  // Reads the length bytes of text (no NUL among them) into tree, stopping
  // at the first error; after kThrew the tree is empty. A tree that finds
  // no memory for the text says nothing of it: that throws std::bad_alloc,
  // as the tree's other allocations do.
  static Reading parse(const char* text, size_t length, ROSETTA* tree);

  // What a tree holds of the layout's members: each value comes with a flag
  // that says whether the tree holds the member with the layout's type. A
  // member missing or of another type has the flag false and the value -1.
  static CHUNK_HEADER read(const ROSETTA& tree);

  bool has_chunk_count = false;
  int chunk_count = -1;
  bool has_total_size_raw = false;
  long long total_size_raw = -1;
  bool has_chunk_part = false;
  int chunk_part = -1;
  bool has_chunk_size_raw = false;
  int chunk_size_raw = -1;
  bool has_chunk_size_pack = false;
  int chunk_size_pack = -1;
  bool has_time_packed = false;
};
