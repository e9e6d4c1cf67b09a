#include "kez2recordtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "rosebase.h"
#include "rosetta.h"
#include "rosetta_values.h"

Kez2RecordText::Kez2RecordText(const std::vector<KEZ2BASE_COLUMN>& columns)
    : members_(columns.size(), nullptr) {
  int largest = -1;
  for (const KEZ2BASE_COLUMN& column : columns) largest = std::max(largest, column.index);
  position_of_index_.assign(static_cast<size_t>(largest + 1), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].index >= 0) position_of_index_[columns[i].index] = static_cast<int>(i);
  }
}

// The header index named by a record member ("c17" -> 17), or -1 when the
// name is no column key.
static long indexOfName(const std::string& name, size_t limit) {
  const size_t size = name.size();
  if (size < 2 || size > 11 || name[0] != 'c') return -1;
  if (name[1] == '0' && size > 2) return -1;  // "c01" is not the key of 1
  // Ten digits at most: the index fits, and is checked against the limit
  // once.
  uint64_t index = 0;
  for (size_t i = 1; i < size; ++i) {
    const unsigned digit = static_cast<unsigned char>(name[i]) - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    index = index * 10 + digit;
  }
  return index < limit ? static_cast<long>(index) : -1;
}

void Kez2RecordText::load(const ROSETTA* record) {
  std::fill(members_.begin(), members_.end(), nullptr);
  if (record == nullptr) return;
  const int count = record->count();
  for (int i = 0; i < count; ++i) {
    const ROSE_BASE* member = record->pointerRoseBase(i);
    long index = indexOfName(member->getName(), position_of_index_.size());
    if (index < 0) continue;
    int position = position_of_index_[static_cast<size_t>(index)];
    if (position >= 0) members_[static_cast<size_t>(position)] = member;
  }
}

// "00" "01" ... "99".
struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
static constexpr DigitPairs kDigitPairs;

// Writes value as "%.16g" writes it where that is plain decimal notation
// (the value rounded to 16 significant digits lies in 1e-4 .. 1e16, the
// range of most data), and returns the end of the text; null elsewhere, and
// for zero, subnormal or not finite values, which the caller formats with
// std::to_chars. The rounding is exact, with ties to even as printf has
// them: the value is m * 2^e, so the 16 digits are m * 10^(15 - X) / 2^-e
// rounded, X the decimal exponent, a product of at most 117 bits. Several
// times cheaper than the general forms. out must hold 32 bytes.
static char* putPlainReal(double value, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return nullptr;
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int shift = 1075 - biased;  // value = mantissa * 2^-shift
  // 2^(52 - shift) <= |value| < 2^(53 - shift): the decimal exponent is
  // floor((52 - shift) * log10(2)) (78913 / 2^18 is close enough, the shift
  // an arithmetic one) or the next one up, or one more after rounding.
  int exponent = ((52 - shift) * 78913) >> 18;
  static constexpr uint64_t kPowers[20] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
      100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
      10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
      100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};
  uint64_t digits = 0;
  for (;;) {
    if (exponent < -4 || exponent > 15) return nullptr;
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(mantissa) * kPowers[15 - exponent];
    if (shift <= 0) {
      digits = static_cast<uint64_t>(scaled << -shift);
    } else {
      digits = static_cast<uint64_t>(scaled >> shift);
      const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(digits) << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    }
    if (digits >= kPowers[16]) {
      ++exponent;
    } else if (digits < kPowers[15]) {
      --exponent;
    } else {
      break;
    }
  }

  // The 16 digits, then as "%g" lays them out: trailing zeros of the
  // fraction dropped, and the point with them when none is left.
  char text[16];
  uint32_t high = static_cast<uint32_t>(digits / 100000000);
  uint32_t low = static_cast<uint32_t>(digits % 100000000);
  for (int i = 6; i >= 0; i -= 2) {
    std::memcpy(text + i, kDigitPairs.text + 2 * (high % 100), 2);
    std::memcpy(text + 8 + i, kDigitPairs.text + 2 * (low % 100), 2);
    high /= 100;
    low /= 100;
  }
  // The trailing zeros (at most 15: digits has 16 and does not start with
  // one) counted eight, four, two and one at a time.
  int zeros = 0;
  uint64_t rest = digits;
  if (rest % 100000000 == 0) {
    rest /= 100000000;
    zeros += 8;
  }
  if (rest % 10000 == 0) {
    rest /= 10000;
    zeros += 4;
  }
  if (rest % 100 == 0) {
    rest /= 100;
    zeros += 2;
  }
  if (rest % 10 == 0) zeros += 1;
  const int count = 16 - zeros > exponent + 1 ? 16 - zeros : exponent + 1;
  char* q = out;
  if (value < 0) *q++ = '-';
  if (exponent < 0) {
    *q++ = '0';
    *q++ = '.';
    for (int i = -1; i > exponent; --i) *q++ = '0';
    std::memcpy(q, text, static_cast<size_t>(count));
    return q + count;
  }
  std::memcpy(q, text, static_cast<size_t>(exponent + 1));
  q += exponent + 1;
  if (count > exponent + 1) {
    *q++ = '.';
    std::memcpy(q, text + exponent + 1, static_cast<size_t>(count - exponent - 1));
    q += count - exponent - 1;
  }
  return q;
}

char* Kez2RecordText::putValue(const ROSE_BASE& member, char* out) {
  char* const last = out + kLongestValue;
  std::to_chars_result written;
  // The type letter names the member's class (as in ROSE_COMMON::equalValue).
  switch (member.type()) {
    case 'i':
      written = std::to_chars(out, last, static_cast<const ROSE_INT&>(member).getValue());
      break;
    case 'l':
      written = std::to_chars(out, last, static_cast<const ROSE_LINT&>(member).getValue());
      break;
    case 'r': {
      const double value = static_cast<const ROSE_REAL&>(member).getValue();
      if (char* end = putPlainReal(value, out)) return end;
      written = std::to_chars(out, last, value, std::chars_format::general, 16);
      break;
    }
    case 'd':
      return rosetta_values::putIsoDate(static_cast<const ROSE_XDATE&>(member).getValue(), out);
    default:
      return nullptr;
  }
  return written.ptr;
}

void Kez2RecordText::appendText(const ROSE_BASE& member, std::string* out) {
  char text[kLongestValue];
  if (const char* end = putValue(member, text)) {
    out->append(text, static_cast<size_t>(end - text));
  } else if (const std::string* stored = storedString(member)) {
    out->append(*stored);
  } else {
    out->append(member.getString());
  }
}

const std::string* Kez2RecordText::storedString(const ROSE_BASE& member) {
  if (member.type() != 's') return nullptr;
  return &static_cast<const ROSE_STRING&>(member).getValue();
}
