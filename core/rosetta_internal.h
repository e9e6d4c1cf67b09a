// Shared by the tree's source files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "rosetta.h"

// serializeIn's complaint when it finds no memory for its copy of the text.
inline constexpr char kRosettaNoRoomForText[] = "Malloc failure during serializeIn";

// The name word: the first eight bytes of a name, big-endian and padded
// with zeros (folded to lower case for a key of a tree that is not case-
// sensitive). Member names hold no NUL, so where the words of two names
// differ they order the names as the bytes do; equal words leave it to the
// names themselves.
// Four bytes as a big-endian number.
inline uint64_t rosettaBigEndian32(const char* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

inline uint64_t rosettaNameWord(std::string_view name, bool fold) {
  const size_t size = name.size();
  const char* bytes = name.data();
  if (!fold && size >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
  }
  if (!fold && size >= 4) {
    // Short names, most names of a record: the first four and the last four
    // bytes, which overlap where they share bytes of the name.
    return rosettaBigEndian32(bytes) << 32 |
           rosettaBigEndian32(bytes + size - 4) << (64 - 8 * size);
  }
  const size_t n = name.size() < 8 ? name.size() : 8;
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = fold ? rosettaMakeLower(name[i]) : name[i];
    word |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (56 - 8 * i);
  }
  return word;
}
