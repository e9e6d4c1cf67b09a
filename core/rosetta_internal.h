// Shared by the tree's source files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "rosetta.h"

// The name word: the first eight bytes of a name, big-endian and padded
// with zeros (folded to lower case for a key of a tree that is not case-
// sensitive). Member names hold no NUL, so where the words of two names
// differ they order the names as the bytes do; equal words leave it to the
// names themselves.
inline uint64_t rosettaNameWord(std::string_view name, bool fold) {
  if (!fold && name.size() >= 8) {
    uint64_t word;
    std::memcpy(&word, name.data(), sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
  }
  const size_t n = name.size() < 8 ? name.size() : 8;
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = fold ? rosettaMakeLower(name[i]) : name[i];
    word |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (56 - 8 * i);
  }
  return word;
}
