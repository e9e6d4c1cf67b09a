// The tree half of the tree text form: a whole tree written as one line,
//   "[" count, then for each member "&" letter "#" name "=" value, then "]",
// and such a line read back into a tree. The members write and read their
// own values (rosebase_text.cc).
//
// The text is the suite's wire format, read from dataset files and from
// repository replies, so the reader is built for hostile input:
// - It makes one pass over one private copy of the text, cutting names and
//   values in place, and never looks past the copy's terminating NUL.
// - A nested tree is read where it stands, within that same pass, instead
//   of being cut out and read again level by level; trees nest at most
//   kMaxTreeDepth deep, and a deeper one is refused as a grammar error, so
//   no line can exhaust the stack.
// - Members are found again by a hash index of the names this read has
//   placed. The tree's own lookup is linear while the tree is unsorted, and
//   a record line (members c0, c1, ... c10 ... are not in name order) would
//   otherwise cost time quadratic in its width.
// - Most texts need no lookup at all: while a tree that started empty meets
//   names that each come after the one before in (length, bytes) order, as
//   a record's c0 .. c9, c10 .. c99, c100 ... do, no name can be met twice,
//   and the names are appended as they come (see NameOrder).
#include "rosetta.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "rosebase.h"
#include "rosetta_format.h"
#include "rosetta_internal.h"
#include "thread_caches.h"

namespace {

// The tree being read is the first level; a tree text nesting deeper than
// this is refused. Far beyond what any file of the suite holds.
constexpr int kMaxTreeDepth = 64;

// The most members for which the index makes room on the count's word.
constexpr size_t kPromisedCapacity = size_t(1) << 16;

struct ByteClasses {
  bool digit[256] = {};
  // The bytes at which a value may end or change its bracket depth.
  bool valueStop[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      digit[c] = c >= '0' && c <= '9';
      valueStop[c] = c == '&' || c == '[' || c == ']' || c == '\0';
    }
  }
};
constexpr ByteClasses kBytes;

inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

bool isTypeLetter(int letter) {
  switch (letter) {
    case 'f': case 'i': case 'l': case 'b': case 'r':
    case 's': case 'd': case 't': case 'o': case 'R':
      return true;
    default:
      return false;
  }
}

bool grammarError(const ROSETTA* tree, const std::string& message) {
  tree->error(8, message);
  return false;
}

// The first byte from p that may end a value or change its depth ("&", "[",
// "]" or NUL). Eight bytes are tested at a time while they lie before last,
// the text's terminating NUL.
inline char* nextValueStop(char* p, const char* last) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // The high bit of the lowest zero byte of x is the lowest bit set.
  auto zeroBytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (last - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t stops = zeroBytes(word) | zeroBytes(word ^ (kOnes * '&')) |
                           zeroBytes(word ^ (kOnes * '[')) | zeroBytes(word ^ (kOnes * ']'));
    if (stops != 0) return p + (__builtin_ctzll(stops) >> 3);
    p += 8;
  }
#else
  (void)last;
#endif
  while (!kBytes.valueStop[byteAt(p)]) ++p;
  return p;
}

// The end of a value that starts at value: the first "&" or "]" outside the
// brackets the value opens itself, or the NUL where the text ends (last is
// the text's terminating NUL).
char* valueEnd(char* value, const char* last) {
  long depth = 0;
  char* p = value;
  for (;;) {
    p = nextValueStop(p, last);
    switch (*p) {
      case '[':
        ++depth;
        break;
      case ']':
        if (depth == 0) return p;
        --depth;
        break;
      case '&':
        if (depth == 0) return p;
        break;
      default:  // NUL
        return p;
    }
    ++p;
  }
}

// Where the members of the trees being read can be found again by name,
// keyed by the tree and the name (folded to lower case for a tree that is
// not case-sensitive). The entries (tree, hash, member) lie in the order
// they were added; an open-addressing table of 8-byte slots (part of the
// hash, entry number) finds them, and a name is compared with the member's
// own name. Every tree read gets a number of its own, so that a tree
// destroyed and another made at the same address are never confused. Entry
// numbers run on from read to read, so that a slot of an earlier read counts
// as empty without the table being cleared: one index serves read after
// read (see t_spare_index), and a wide record neither allocates nor clears a
// table each time.
class NameIndex {
 public:
  typedef uint64_t TreeId;

  // Starts a read; what earlier reads added no longer counts.
  void begin() {
    if (next_entry_ >= kLastEntry) {
      // Entry numbers are used up: start afresh with a cleared table.
      slots_.assign(slots_.size(), Slot{0, 0});
      next_entry_ = 1;
    }
    first_entry_ = next_entry_;
    entries_.clear();
  }
  TreeId newTree() { return next_tree_++; }

  // Room for this many more names without growing.
  void reserve(size_t more) {
    entries_.reserve(entries_.size() + more);
    size_t wanted = slots_.empty() ? 64 : slots_.size();
    while (wanted < 2 * (entries_.size() + more)) wanted *= 2;
    if (wanted > slots_.size()) rehash(wanted);
  }

  // The member of the tree with the name, or null. Prepares add (when null)
  // or replace (when not) for the same name.
  ROSE_BASE* find(TreeId tree, bool fold, const char* name, size_t length) {
    if ((entries_.size() + 1) * 2 > slots_.size()) reserve(1);
    const uint64_t hash = hashOf(tree, fold, name, length);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (!live(slot)) {
        at_ = i;
        pending_hash_ = hash;
        pending_tree_ = tree;
        return nullptr;
      }
      if (slot.tag != tag) continue;
      Entry& entry = entries_[slot.entry - first_entry_];
      if (entry.hash != hash || entry.tree != tree || entry.member == nullptr) continue;
      const std::string& stored = entry.member->getName();
      if (stored.size() == length && sameName(stored.data(), name, length, fold)) {
        at_ = slot.entry - first_entry_;
        return entry.member;
      }
    }
  }

  // Adds the member for the name the last find did not find.
  void add(ROSE_BASE* member) {
    entries_.push_back(Entry{pending_hash_, pending_tree_, member});
    slots_[at_] = Slot{static_cast<uint32_t>(pending_hash_ >> 32), next_entry_++};
  }

  // Changes the member of the name the last find found; null: the tree no
  // longer holds that name (the entry then matches nothing).
  void replace(ROSE_BASE* member) { entries_[at_].member = member; }

  // Whether the entry numbers are used up for this read (only a text of
  // billions of members gets there); the reader then leaves the index.
  bool full() const { return next_entry_ >= kLastEntry; }

  // Whether the index is worth keeping for the next read.
  bool worthKeeping() const { return slots_.size() <= kLargestKept; }

 private:
  struct Slot {
    uint32_t tag;    // the high half of the hash
    uint32_t entry;  // the entry's number; live only from first_entry_ on
  };
  struct Entry {
    uint64_t hash;
    TreeId tree;
    // Null when the name has been seen but the tree no longer holds it.
    ROSE_BASE* member;
  };

  // 2^21 slots (16 MB) serve a record of a million members.
  static constexpr size_t kLargestKept = size_t(1) << 21;
  static constexpr uint32_t kLastEntry = 0xF0000000u;

  static uint64_t drawSeed() {
    uint64_t seed = reinterpret_cast<uintptr_t>(&seed) ^ static_cast<uint64_t>(std::time(nullptr));
    try {
      std::random_device device;
      seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      // No random source: the address and the time must do.
    }
    return seed;
  }

  static unsigned char folded(char c, bool fold) {
    return static_cast<unsigned char>(fold ? rosettaMakeLower(c) : c);
  }

  // The high and low halves of the 128-bit product, folded together.
  static uint64_t mix(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }

  // Keyed with a secret drawn once per index, so that a text cannot be made
  // of names that all land on one slot and make the probing quadratic.
  uint64_t hashOf(TreeId tree, bool fold, const char* name, size_t length) const {
    uint64_t h = mix(seed_ ^ tree, 0x9E3779B97F4A7C15ULL ^ length);
    while (length > 0) {
      const size_t n = length < 8 ? length : 8;
      uint64_t word = 0;
      if (n == 8 && !fold) {
        std::memcpy(&word, name, sizeof word);
      } else {
        // Assembled in a register: bytes stored one by one and read back as
        // a word would stall the load.
        for (size_t i = 0; i < n; ++i) {
          word |= static_cast<uint64_t>(folded(name[i], fold)) << (8 * i);
        }
      }
      h = mix(h ^ word, 0xA0761D6478BD642FULL ^ seed_);
      name += n;
      length -= n;
    }
    return mix(h, 0xE7037ED1A0B428DBULL);
  }

  bool live(const Slot& slot) const { return slot.entry >= first_entry_; }

  static bool sameName(const char* a, const char* b, size_t length, bool fold) {
    if (!fold) return std::memcmp(a, b, length) == 0;
    for (size_t i = 0; i < length; ++i) {
      if (folded(a[i], true) != folded(b[i], true)) return false;
    }
    return true;
  }

  // Places this read's entries in a table of the given size.
  void rehash(size_t size) {
    slots_.assign(size, Slot{0, 0});
    const size_t mask = size - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
      const uint64_t hash = entries_[e].hash;
      size_t i = static_cast<size_t>(hash) & mask;
      while (live(slots_[i])) i = (i + 1) & mask;
      slots_[i] = Slot{static_cast<uint32_t>(hash >> 32), first_entry_ + static_cast<uint32_t>(e)};
    }
  }

  const uint64_t seed_ = drawSeed();
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  // Entry numbers start at 1: an empty slot's 0 is never live.
  uint32_t next_entry_ = 1;
  uint32_t first_entry_ = 1;
  TreeId next_tree_ = 1;
  size_t at_ = 0;
  uint64_t pending_hash_ = 0;
  TreeId pending_tree_ = 0;
};

// The table the last read left, for the next one. A read in progress owns
// it, so that a read started from a report handler during another read
// simply makes a table of its own. Per thread, and held only while a read
// runs: a tree keeps nothing of it, so trees read on one thread may be
// used and destroyed on any other.
thread_local NameIndex* t_spare_index = nullptr;

// The private copy of a text that a read cuts up. Like the name index, the
// buffer of one read is kept for the next on the same thread, up to a size;
// the tree read keeps nothing of it.
class WorkText {
 public:
  WorkText() : bytes_(t_spare.bytes), capacity_(t_spare.capacity) { t_spare = Spare{}; }
  ~WorkText() {
    if (bytes_ && capacity_ <= kLargestKept && t_spare.bytes == nullptr && THREAD_CACHES::arm()) {
      t_spare = Spare{bytes_.release(), capacity_};
    }
  }
  WorkText(const WorkText&) = delete;
  WorkText& operator=(const WorkText&) = delete;

  // Room for size bytes; false when the memory cannot be had.
  bool reserve(size_t size) {
    if (size <= capacity_) return true;
    bytes_.reset(new (std::nothrow) char[size]);
    capacity_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
  }
  char* data() { return bytes_.get(); }

  static void release() {
    delete[] t_spare.bytes;
    t_spare = Spare{};
  }

 private:
  // Plain data, so that the thread-local needs no destructor
  // (thread_caches.h): the buffer is given back when the thread ends.
  struct Spare {
    char* bytes;
    size_t capacity;
  };
  static constexpr size_t kLargestKept = size_t(16) << 20;
  static thread_local Spare t_spare;
  std::unique_ptr<char[]> bytes_;
  size_t capacity_;
};

thread_local WorkText::Spare WorkText::t_spare = {nullptr, 0};

void releaseCaches() {
  delete t_spare_index;
  t_spare_index = nullptr;
  WorkText::release();
}
const THREAD_CACHES::Registration g_release_caches(releaseCaches);

// How the names of one tree being read are found again. A tree that was
// empty when its text began cannot hold a name that comes after every name
// placed so far; with names compared by length first, then bytes, it is
// enough to compare each name with the one before. While that holds, no
// name is looked up or entered in the index; the first name that breaks it
// enters the tree's names in the index, which finds every later one. Only
// for case-sensitive trees: in the others two spellings name one member.
struct NameOrder {
  bool ascending = false;
  const char* last = nullptr;  // the last name placed, in the work text
  size_t lastLength = 0;
  uint64_t lastWord = 0;       // its name word

  void start(const ROSETTA* tree) {
    ascending = tree->isEmpty() && tree->isCaseSensitive();
    last = nullptr;
  }
  // Whether the name comes after the last one; if so it becomes the last.
  bool advance(const char* name, size_t length) {
    const uint64_t word = rosettaNameWord(std::string_view(name, length), false);
    if (last != nullptr) {
      if (length != lastLength) {
        if (length < lastLength) return false;
      } else if (word != lastWord) {
        if (word < lastWord) return false;
      } else if (length <= 8 || std::memcmp(name + 8, last + 8, length - 8) <= 0) {
        return false;
      }
    }
    last = name;
    lastLength = length;
    lastWord = word;
    return true;
  }
};

// One read of tree text. The top tree is the one serializeIn was called on;
// nested trees are read within the same pass (see split).
class TextReader {
 public:
  // indexed: find members through the name index (a whole text); false for
  // a single member, where the tree's own setters serve.
  TextReader(ROSETTA* top, bool indexed) : top_(top), indexed_(indexed) {
    if (!indexed_) return;
    index_.reset(t_spare_index);
    t_spare_index = nullptr;
    if (!index_) index_.reset(new NameIndex());
    index_->begin();
    top_id_ = index_->newTree();
    // Members already in the tree are updated, not added again.
    indexNames(top, top_id_);
  }
  ~TextReader() {
    if (index_ && index_->worthKeeping() && t_spare_index == nullptr && THREAD_CACHES::arm()) {
      t_spare_index = index_.release();
    }
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The split of the top tree's text: text is the NUL-terminated work text
  // after the "[", end its true end (the text may hold NUL bytes).
  bool splitTop(char* text, const char* end, bool stopAtFirstFailure, int depth) {
    Frame frame;
    frame.order.start(top_);
    frame.tree = top_;
    frame.id = top_id_;
    frame.depth = depth;
    frame.stop = stopAtFirstFailure;
    frame.bounded = false;
    frame.level = 0;
    frame.end = end;
    text_end_ = end;
    return split(frame, text, nullptr);
  }

  // One member other than a nested tree, its value cut out and NUL-ended.
  // order: how the tree's names are found (null outside a whole text).
  bool readValue(ROSETTA* tree, NameIndex::TreeId id, NameOrder* order, int letter,
                 const char* name, size_t nameLength, char* value) {
    ROSE_BASE* member = place(tree, id, order, letter, name, nameLength);
    if (member == nullptr) return unrecognisedType(tree, letter);
    if (letter == 's' && !member->decodeURL(value)) {
      return grammarError(tree, "serializeInMember, decodeURL failure");
    }
    if (!member->serializeInValue(value)) return failedOn(tree, name, nameLength);
    return true;
  }

 private:
  // The tree being read at one level of nesting.
  struct Frame {
    ROSETTA* tree;
    NameIndex::TreeId id;  // its number in the name index
    int depth;        // 1 for the top tree
    bool stop;        // stop at the first failed member
    // A bounded tree lies inside the text being read: its text ends at the
    // first "&" or "]" met at the bracket level of its own "[", level.
    // The top tree's text ends at end.
    bool bounded;
    long level;
    const char* end;
    NameOrder order;
  };

  bool split(Frame& frame, char* p, char** after);
  bool readNestedMember(Frame& frame, const char* name, size_t nameLength, char* value,
                        long level, char** after);
  bool readNestedText(ROSETTA* nested, char* value, long level, int depth, char** after);

  ROSE_BASE* place(ROSETTA* tree, NameIndex::TreeId id, NameOrder* order, int letter,
                   const char* name, size_t length);
  void indexNames(const ROSETTA* tree, NameIndex::TreeId id);
  ROSE_BASE* create(ROSETTA* tree, int letter, const std::string& name);
  ROSE_BASE* update(ROSETTA* tree, ROSE_BASE* member, int letter);
  static ROSE_BASE* setErrorValue(ROSETTA* tree, int letter, const std::string& name);

  static bool unrecognisedType(const ROSETTA* tree, int letter) {
    return grammarError(tree, rosettaFormat("serializeInMember, unrecognised type %d ('%c')",
                                            letter, letter));
  }
  static bool failedOn(const ROSETTA* tree, const char* name, size_t nameLength) {
    return grammarError(tree, "serializeInValue, failed on member \"" +
                                  std::string(name, nameLength) + "\"");
  }

  ROSETTA* top_;
  bool indexed_;
  std::unique_ptr<NameIndex> index_;
  NameIndex::TreeId top_id_ = 0;
  const char* text_end_ = nullptr;  // the terminating NUL of the text being read
};

// The members of one tree, from just after its "[". On success *after (when
// asked for) is the position just past the tree's closing "]".
//
// A nested tree is read in place: its text is the value of its member, which
// ends at the first "&" or "]" met at the bracket level where the value
// starts. Every value inside a nested tree starts at a deeper level than the
// nested tree's own "[" (a letter "[" or "]" can shift it, but never below),
// and so ends before the nested text does; where it does not, the value runs
// into the end of the nested text, which is refused as a premature end. So
// the nested text's end need not be sought before it is read: it is the
// position after its closing "]" exactly when an "&" or "]" of the enclosing
// level stands there. Only the values of the top tree are delimited before
// they are read, since a top-level value that never ends must be refused
// before its member is made.
bool TextReader::split(Frame& frame, char* p, char** after) {
  ROSETTA* tree = frame.tree;
  long long expected = 0;
  while (kBytes.digit[byteAt(p)]) {
    expected = expected * 10 + (*p - '0');
    if (expected > INT_MAX) expected = INT_MAX;  // no tree text holds that many
    ++p;
  }
  if (*p != '&') return grammarError(tree, "Serialization is missing '&'");
  if (expected < 1) return grammarError(tree, "Serialization has npairs_expected < 1");
  if (indexed_ && !frame.bounded && !frame.order.ascending) {
    // Room for the members the count promises, as far as the text can hold
    // them (each takes at least five bytes) and up to a bound: beyond it
    // the index grows with the members actually read.
    size_t capacity = static_cast<size_t>(frame.end - p) / 5 + 1;
    if (static_cast<size_t>(expected) < capacity) capacity = static_cast<size_t>(expected);
    if (capacity > kPromisedCapacity) capacity = kPromisedCapacity;
    index_->reserve(capacity);
  }

  long level = frame.level + 1;  // the bracket level inside this tree's "["
  long long read = 0;
  bool earlierFailed = false;
  for (;;) {
    // *p is the "&" before a member.
    const unsigned char letter = byteAt(p + 1);
    if (letter == '\0') return grammarError(tree, "Serialization is missing '#'");
    p += 2;
    if (letter == '[') ++level;
    if (letter == ']') --level;
    if (*p != '#') return grammarError(tree, "Serialization is missing '#'");
    char* name = ++p;
    while (kRoseNameBytes.allowed[byteAt(p)]) ++p;
    if (p == name || *p != '=') {
      return grammarError(tree, "Serialization contains invalid/unterminated name");
    }
    const size_t nameLength = static_cast<size_t>(p - name);
    *p = '\0';
    char* value = ++p;
    if (frame.bounded && level <= frame.level) {
      return grammarError(tree, "Serialization ends prematurely");
    }

    char* end;
    bool ok;
    if (letter == 'R' && frame.bounded) {
      // Within a nested tree the nested text below is read in place, and
      // its end found as it is read.
      if (!readNestedMember(frame, name, nameLength, value, level, &end)) return false;
      ok = true;
    } else {
      end = valueEnd(value, text_end_);
      if (*end == '\0') return grammarError(tree, "Serialization ends prematurely");
      const char terminator = *end;
      *end = '\0';
      ok = letter == 'R' ? readNestedMember(frame, name, nameLength, value, level, nullptr)
                         : readValue(tree, frame.id, &frame.order, letter, name, nameLength,
                                     value);
      *end = terminator;
    }
    ++read;
    if (!ok) {
      if (frame.stop) return false;
      earlierFailed = true;
    }
    if (*end == '&') {
      p = end;
      continue;
    }

    // The "]" that ends this tree's text.
    if (earlierFailed) return false;
    char* q = end + 1;
    const bool atEnd =
        frame.bounded ? *q == '\0' || ((*q == '&' || *q == ']') && level - 1 == frame.level)
                      : q == frame.end;
    if (!atEnd) return grammarError(tree, "Serialization has spurious extra characters at end");
    if (read != expected) {
      return grammarError(tree, rosettaFormat("Serialization has count(%d) <> npairs_expected(%d)",
                                              static_cast<int>(read < INT_MAX ? read : INT_MAX),
                                              static_cast<int>(expected)));
    }
    if (after != nullptr) *after = q;
    return true;
  }
}

// A nested-tree member at the bracket level level of frame's text. With
// after null the value has been cut out and NUL-ended; otherwise its end is
// found while it is read and *after receives it (the "&" or "]" after it).
bool TextReader::readNestedMember(Frame& frame, const char* name, size_t nameLength,
                                  char* value, long level, char** after) {
  if (frame.depth >= kMaxTreeDepth) {
    return grammarError(frame.tree, rosettaFormat("Serialization nests trees deeper than %d levels",
                                                  kMaxTreeDepth));
  }
  ROSE_BASE* member = place(frame.tree, frame.id, &frame.order, 'R', name, nameLength);
  if (member == nullptr) return unrecognisedType(frame.tree, 'R');
  ROSE_ROSETTA* holder = static_cast<ROSE_ROSETTA*>(member);
  if (holder->pointerRosetta() == nullptr) holder->adoptRosetta(new ROSETTA());
  ROSETTA* nested = holder->pointerRosetta();
  nested->clear();
  char* nestedEnd = nullptr;
  readNestedText(nested, value, level, frame.depth + 1, &nestedEnd);
  holder->andValid(nested->isValid());
  if (!member->isValid()) return failedOn(frame.tree, name, nameLength);
  if (after != nullptr) *after = nestedEnd;
  return true;
}

// serializeIn of a nested tree's text, in place, from value.
bool TextReader::readNestedText(ROSETTA* nested, char* value, long level, int depth,
                                char** after) {
  // The value is exactly "[0]" when an end of the enclosing level follows.
  if (value[0] == '[' && value[1] == '0' && value[2] == ']' &&
      (value[3] == '\0' || value[3] == '&' || value[3] == ']')) {
    *after = value + 3;
    return true;
  }
  if (value[0] != '[') return grammarError(nested, "Serialization does not begin '['");
  Frame frame;
  frame.tree = nested;
  frame.id = indexed_ ? index_->newTree() : 0;
  frame.depth = depth;
  frame.stop = true;
  frame.bounded = true;
  frame.level = level;
  frame.end = nullptr;
  frame.order.start(nested);
  const bool ok = split(frame, value + 1, after);
  if (!ok) nested->error(8, "Deserialization failure");
  return ok;
}

// ---- Placing members: the tree's typed setters, each given the tree's error
// value for its type, as if called by name; the index stands in for their
// lookup. ----

ROSE_BASE* TextReader::place(ROSETTA* tree, NameIndex::TreeId id, NameOrder* order, int letter,
                             const char* name, size_t length) {
  if (!isTypeLetter(letter)) return nullptr;
  if (indexed_ && index_->full()) indexed_ = false;  // the tree's own lookup from here on
  if (!indexed_) return setErrorValue(tree, letter, std::string(name, length));
  if (order != nullptr && order->ascending) {
    // A name the tree cannot hold yet.
    if (order->advance(name, length)) return create(tree, letter, std::string(name, length));
    order->ascending = false;
    indexNames(tree, id);
  }

  ROSE_BASE* found = index_->find(id, !tree->isCaseSensitive(), name, length);
  if (found == nullptr) {
    ROSE_BASE* made = create(tree, letter, std::string(name, length));
    if (made != nullptr) index_->add(made);
    return made;
  }
  if (found->type() == letter) return update(tree, found, letter);
  // Another type: the tree's setter refuses it or, where the tree allows
  // type changes, replaces the member; the index then follows the tree.
  const std::string key(name, length);
  ROSE_BASE* result = setErrorValue(tree, letter, key);
  index_->replace(tree->find(key, false));
  return result;
}

// Enters the names of a tree that was read without the index so far.
void TextReader::indexNames(const ROSETTA* tree, NameIndex::TreeId id) {
  const bool fold = !tree->isCaseSensitive();
  index_->reserve(static_cast<size_t>(tree->count()));
  for (int i = 0; i < tree->count(); ++i) {
    ROSE_BASE* member = tree->pointerRoseBase(i);
    const std::string& name = member->getName();
    if (index_->find(id, fold, name.data(), name.size()) == nullptr) index_->add(member);
  }
}

ROSE_BASE* TextReader::create(ROSETTA* tree, int letter, const std::string& name) {
  if (!tree->checkInsert()) return nullptr;
  std::unique_ptr<ROSE_BASE> member;
  switch (letter) {
    case 'f': member.reset(new ROSE_FLAG(tree, name)); break;
    case 'i': member.reset(new ROSE_INT(tree, name, ROSETTA::errorInt)); break;
    case 'l': member.reset(new ROSE_LINT(tree, name, ROSETTA::errorLint)); break;
    case 'b': member.reset(new ROSE_BOOL(tree, name, ROSETTA::errorBool)); break;
    case 'r': member.reset(new ROSE_REAL(tree, name, ROSETTA::errorReal)); break;
    case 's': member.reset(new ROSE_STRING(tree, name, ROSETTA::errorString)); break;
    case 'd': member.reset(new ROSE_XDATE(tree, name, ROSETTA::errorDate)); break;
    case 't': member.reset(new ROSE_XTIME(tree, name, ROSETTA::errorTime)); break;
    // An empty object, not a copy of the invalid error object: copying that
    // records "copy of invalid object" with the error base, a false alarm
    // for every binary member read; the value read replaces it anyway.
    case 'o': member.reset(new ROSE_XBINOB(tree, name, XBINOB())); break;
    default: member.reset(new ROSE_ROSETTA(tree, name, static_cast<const ROSETTA*>(nullptr)));
  }
  if (!tree->appendMember(member.get())) return nullptr;
  return member.release();
}

ROSE_BASE* TextReader::update(ROSETTA* tree, ROSE_BASE* member, int letter) {
  if (letter == 'f') return member;  // a flag is returned as it is
  if (!tree->checkUpdate()) return nullptr;
  switch (letter) {
    case 'i': member->setInt(ROSETTA::errorInt); break;
    case 'l': member->setLint(ROSETTA::errorLint); break;
    case 'b': member->setBool(ROSETTA::errorBool); break;
    case 'r': member->setReal(ROSETTA::errorReal); break;
    case 's': member->setString(ROSETTA::errorString); break;
    case 'd': static_cast<ROSE_XDATE*>(member)->setDate(ROSETTA::errorDate); break;
    case 't': member->setTime(ROSETTA::errorTime); break;
    case 'o': static_cast<ROSE_XBINOB*>(member)->setBinob(XBINOB()); break;
    default: member->setRosetta(static_cast<const ROSETTA*>(nullptr));
  }
  return member;
}

ROSE_BASE* TextReader::setErrorValue(ROSETTA* tree, int letter, const std::string& name) {
  switch (letter) {
    case 'f': return tree->setFlagPRet(name);
    case 'i': return tree->setIntPRet(name, ROSETTA::errorInt);
    case 'l': return tree->setLintPRet(name, ROSETTA::errorLint);
    case 'b': return tree->setBoolPRet(name, ROSETTA::errorBool);
    case 'r': return tree->setRealPRet(name, ROSETTA::errorReal);
    case 's': return tree->setStringPRet(name, ROSETTA::errorString);
    case 'd': return tree->setDatePRet(name, ROSETTA::errorDate);
    case 't': return tree->setTimePRet(name, ROSETTA::errorTime);
    case 'o': return tree->setBinobPRet(name, XBINOB());
    default: return tree->setRosettaPRet(name, nullptr);
  }
}

}  // namespace

// ---- Writing ----

std::string ROSETTA::serializeOut() const {
  std::string out = rosettaFormat("[%d", count());
  for (const auto& member : members_) {
    out += '&';
    out += member->serializeOut();
  }
  out += ']';
  return out;
}

// ---- Reading ----

void ROSETTA::reserveForText(const char* work, size_t length) {
  // The count the text promises, as far as the text can hold that many
  // members (each takes at least five bytes), up to a bound: the lists then
  // grow no more while a wide record is read.
  size_t promised = 0;
  for (const char* p = work; *p >= '0' && *p <= '9' && promised <= kPromisedCapacity; ++p) {
    promised = promised * 10 + static_cast<size_t>(*p - '0');
  }
  if (promised > length / 5 + 1) promised = length / 5 + 1;
  if (promised > kPromisedCapacity) promised = kPromisedCapacity;
  reserveMembers(members_.size() + promised);
}

ROSETTA::ROSETTA(const std::string& text) {
  init();
  serializeIn(text, true);
}

bool ROSETTA::serializeIn(const std::string& text, bool stopAtFirstFailure) {
  return serializeIn(text.data(), text.size(), stopAtFirstFailure);
}

bool ROSETTA::serializeIn(const char* text, size_t size, bool stopAtFirstFailure) {
  last_read_found_no_memory_ = false;
  if (text == nullptr) size = 0;
  if (size == 3 && std::memcmp(text, "[0]", 3) == 0) return true;
  if (size == 0 || text[0] != '[') {
    error(8, "Serialization does not begin '['");
    return false;
  }
  // The text after the "[", NUL-ended, to be cut in place.
  const size_t length = size - 1;
  WorkText work;
  if (!work.reserve(length + 1)) {
    // Noted first: error() may throw.
    last_read_found_no_memory_ = true;
    error(666, kRosettaNoRoomForText);
    return false;
  }
  std::memcpy(work.data(), text + 1, length);
  work.data()[length] = '\0';
  return readWorkText(work.data(), length, stopAtFirstFailure);
}

bool ROSETTA::serializeInPlace(char* text, size_t size, bool stopAtFirstFailure) {
  if (text == nullptr) size = 0;
  if (size == 3 && std::memcmp(text, "[0]", 3) == 0) return true;
  if (size == 0 || text[0] != '[') {
    error(8, "Serialization does not begin '['");
    return false;
  }
  return readWorkText(text + 1, size - 1, stopAtFirstFailure);
}

bool ROSETTA::readWorkText(char* work, size_t length, bool stopAtFirstFailure) {
  reserveForText(work, length);
  TextReader reader(this, true);
  const bool ok = reader.splitTop(work, work + length, stopAtFirstFailure, 1);
  if (!ok) error(8, "Deserialization failure");
  return ok;
}

bool ROSETTA::serializeInSplit(char* work, bool stopAtFirstFailure) {
  char empty[1] = {'\0'};
  if (work == nullptr) work = empty;
  TextReader reader(this, true);
  return reader.splitTop(work, work + std::strlen(work), stopAtFirstFailure, 1);
}

bool ROSETTA::serializeInMember(int typeLetter, const char* name, char* value) {
  char empty[1] = {'\0'};
  if (name == nullptr) name = "";
  if (value == nullptr) value = empty;
  TextReader reader(this, false);
  return reader.readValue(this, 0, nullptr, typeLetter, name, std::strlen(name), value);
}
