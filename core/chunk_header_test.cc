/*
 * Checks CHUNK_HEADER against the layout: the exact text of built trees, which members read takes
 * from trees of right and wrong types, how parse sorts texts, and that a lack of memory while
 * parsing ends in std::bad_alloc.
 */
#include "chunk_header.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "test_watched_heap.h"

namespace {

TEST(ChunkHeader, TreesHaveTheLayoutsMembersInItsOrder) {
  // The number after the opening bracket counts the members: 5 for chunk 0 with its file-wide
  // members, 3 for a later part and 1 for the terminal header.
  EXPECT_EQ(CHUNK_HEADER::chunkTree(0, 10000000, 1234567, 3, 25000000).serializeOut(),
            "[5&i#chunk_count=3&l#total_size_raw=25000000&i#chunk_part=0&i#chunk_size_raw="
            "10000000&i#chunk_size_pack=1234567]");
  EXPECT_EQ(CHUNK_HEADER::chunkTree(2, 5000000, 777, 3, 25000000).serializeOut(),
            "[3&i#chunk_part=2&i#chunk_size_raw=5000000&i#chunk_size_pack=777]");
  EXPECT_EQ(CHUNK_HEADER::terminalTree(XTIME(2018, 3, 14, 14, 21, 31)).serializeOut(),
            "[1&t#time_packed=2018-03-14T14:21:31]");
}

TEST(ChunkHeader, ReadGivesEachMemberOfTheLayoutsTypeAndNothingElse) {
  CHUNK_HEADER first = CHUNK_HEADER::read(CHUNK_HEADER::chunkTree(0, 10, 36, 2, 15));
  EXPECT_TRUE(first.has_chunk_count && first.has_total_size_raw && first.has_chunk_part &&
              first.has_chunk_size_raw && first.has_chunk_size_pack);
  EXPECT_FALSE(first.has_time_packed);
  EXPECT_EQ(first.chunk_count, 2);
  EXPECT_EQ(first.total_size_raw, 15);
  EXPECT_EQ(first.chunk_part, 0);
  EXPECT_EQ(first.chunk_size_raw, 10);
  EXPECT_EQ(first.chunk_size_pack, 36);

  // Of another type counts as missing; other members are not looked at.
  ROSETTA odd("[4&s#chunk_count=2&i#total_size_raw=15&i#chunk_part=-4&s#time_packed=x]");
  CHUNK_HEADER read = CHUNK_HEADER::read(odd);
  EXPECT_FALSE(read.has_chunk_count);
  EXPECT_EQ(read.chunk_count, -1);
  EXPECT_FALSE(read.has_total_size_raw);
  EXPECT_EQ(read.total_size_raw, -1);
  EXPECT_TRUE(read.has_chunk_part);
  EXPECT_EQ(read.chunk_part, -4);
  EXPECT_FALSE(read.has_chunk_size_raw || read.has_chunk_size_pack || read.has_time_packed);

  EXPECT_TRUE(CHUNK_HEADER::read(CHUNK_HEADER::terminalTree(XTIME())).has_time_packed);
}

TEST(ChunkHeader, ParseTellsTreeTextFromEverythingElse) {
  const std::string good = "[1&i#chunk_part=0]";
  ROSETTA tree;
  EXPECT_EQ(CHUNK_HEADER::parse(good.data(), good.size(), &tree), CHUNK_HEADER::kRead);
  EXPECT_EQ(tree.getInt("chunk_part"), 0);
  // Each text throws rather than being refused: a value with trailing letters, a count above the
  // members present, an unclosed bracket, and text that is no tree at all.
  for (const std::string bad : {"[1&i#a=1x]", "[2&i#a=1]", "[", "x"}) {
    ROSETTA other;
    EXPECT_EQ(CHUNK_HEADER::parse(bad.data(), bad.size(), &other), CHUNK_HEADER::kThrew) << bad;
    EXPECT_TRUE(other.isEmpty()) << bad;
  }
}

// A header text the tree finds no memory to read is no text of another
// kind: the lack of memory goes on as one.
TEST(ChunkHeader, ParseWithoutMemoryForTheTextThrowsBadAlloc) {
  // Longer than any text this thread has read, whose room it keeps.
  const std::string text = "[1&s#note=" + std::string(size_t(1) << 24, 'n') + "]";
  ROSETTA refused;
  // Given the text's size, the refusal must make parse throw std::bad_alloc rather than report
  // kThrew.
  watched_heap::Refusal refusal(text.size());
  EXPECT_THROW(CHUNK_HEADER::parse(text.data(), text.size(), &refused), std::bad_alloc);
}

}  // namespace
