/*
 * Builds the header trees of the chunked layout and reads them back. chunkTree and terminalTree
 * set members under the key names below. parse turns a header text into a tree and sorts the
 * outcome. read copies each member of the layout's type into a CHUNK_HEADER. Since read takes any
 * tree, a caller decides what kRefused or kThrew mean before reading members.
 */
#include "chunk_header.h"

#include <new>
#include <string>

const char CHUNK_HEADER::kChunkCount[] = "chunk_count";
const char CHUNK_HEADER::kTotalSizeRaw[] = "total_size_raw";
const char CHUNK_HEADER::kChunkPart[] = "chunk_part";
const char CHUNK_HEADER::kChunkSizeRaw[] = "chunk_size_raw";
const char CHUNK_HEADER::kChunkSizePack[] = "chunk_size_pack";
const char CHUNK_HEADER::kTimePacked[] = "time_packed";

ROSETTA CHUNK_HEADER::chunkTree(int part, int chunkSizeRaw, int chunkSizePack, int chunkCount,
                                long long totalSizeRaw) {
  // The tree keeps insertion order, which is the layout's member order.
  ROSETTA tree;
  // Only part 0 carries the file-wide members; part 2, for example, gives a tree of three members.
  if (part == 0) {
    tree.setInt(kChunkCount, chunkCount);
    tree.setLint(kTotalSizeRaw, totalSizeRaw);
  }
  tree.setInt(kChunkPart, part);
  tree.setInt(kChunkSizeRaw, chunkSizeRaw);
  tree.setInt(kChunkSizePack, chunkSizePack);
  return tree;
}

ROSETTA CHUNK_HEADER::terminalTree(const XTIME& timePacked) {
  ROSETTA tree;
  tree.setTime(kTimePacked, timePacked);
  return tree;
}

CHUNK_HEADER::Reading CHUNK_HEADER::parse(const char* text, size_t length, ROSETTA* tree) {
  try {
    const bool read = tree->serializeIn(text, length, true);
    return read && tree->isValid() ? kRead : kRefused;
  } catch (const std::string&) {
    // The memory flag is read before clear(), which leaves the caller an empty tree; a lack of
    // memory then leaves as std::bad_alloc, never as kThrew.
    const bool noMemory = tree->lastReadFoundNoMemory();
    tree->clear();
    if (noMemory) throw std::bad_alloc();
    return kThrew;
  }
}

CHUNK_HEADER CHUNK_HEADER::read(const ROSETTA& tree) {
  CHUNK_HEADER header;
  // The assignment inside the test records the flag; on a miss the value keeps its default -1.
  if ((header.has_chunk_count = tree.isInt(kChunkCount))) {
    header.chunk_count = tree.getInt(kChunkCount);
  }
  if ((header.has_total_size_raw = tree.isLint(kTotalSizeRaw))) {
    header.total_size_raw = tree.getLint(kTotalSizeRaw);
  }
  if ((header.has_chunk_part = tree.isInt(kChunkPart))) {
    header.chunk_part = tree.getInt(kChunkPart);
  }
  if ((header.has_chunk_size_raw = tree.isInt(kChunkSizeRaw))) {
    header.chunk_size_raw = tree.getInt(kChunkSizeRaw);
  }
  if ((header.has_chunk_size_pack = tree.isInt(kChunkSizePack))) {
    header.chunk_size_pack = tree.getInt(kChunkSizePack);
  }
  header.has_time_packed = tree.isTime(kTimePacked);
  return header;
}
