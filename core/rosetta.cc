// The tree itself: construction, flags, reports, lookup, appending and
// sorting, and the small text utilities.
#include "rosetta.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "rosebase.h"
#include "rosetta_format.h"
#include "rosetta_internal.h"
#include "thread_caches.h"

bool ROSETTA::use_exceptions = true;
ROSETTA_HANDLER ROSETTA::errorHandler = nullptr;
ROSETTA_HANDLER ROSETTA::warningHandler = nullptr;

const std::string ROSETTA::errorString;
const XDATE ROSETTA::errorDate(1800, 1, 1);
const XTIME ROSETTA::errorTime(1800, 1, 1, 0, 0, 0);
const XBINOB ROSETTA::errorBinob(-1, nullptr);

std::string rosettaFormat(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed < 0) return "";
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(&out[0], out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(needed));
  return out;
}

namespace {

// A stored name against a lookup key, byte by byte as unsigned bytes, a
// prefix first. Stored names of a case-insensitive tree are already lower
// case, so only the key is folded, here, rather than copied.
int compareKey(const std::string& stored, std::string_view key, bool fold) {
  size_t common = std::min(stored.size(), key.size());
  if (!fold) {
    int c = common == 0 ? 0 : std::memcmp(stored.data(), key.data(), common);
    if (c != 0) return c;
  } else {
    for (size_t i = 0; i < common; ++i) {
      unsigned char a = static_cast<unsigned char>(stored[i]);
      unsigned char b = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(key[i])));
      if (a != b) return a < b ? -1 : 1;
    }
  }
  if (stored.size() == key.size()) return 0;
  return stored.size() < key.size() ? -1 : 1;
}

// A member's place in a sort: its name word, and the member for the names
// whose words are equal.
struct SortEntry {
  uint64_t key;
  ROSE_BASE* member;
};

inline bool entryBefore(const SortEntry& a, const SortEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.member->lessThan(b.member);
}

// Merges the ascending runs from[bounds[i]] .. from[bounds[i + 1]] pairwise
// until one is left; the result ends in entries.
void mergeRuns(std::vector<SortEntry>& entries, std::vector<SortEntry>& scratch,
               std::vector<size_t>& bounds) {
  SortEntry* from = entries.data();
  SortEntry* to = scratch.data();
  while (bounds.size() > 2) {
    size_t kept = 0;
    size_t r = 0;
    for (; r + 2 < bounds.size(); r += 2) {
      const SortEntry* a = from + bounds[r];
      const SortEntry* aEnd = from + bounds[r + 1];
      const SortEntry* b = aEnd;
      const SortEntry* bEnd = from + bounds[r + 2];
      SortEntry* out = to + bounds[r];
      while (a < aEnd && b < bEnd) {
        const bool takeB = entryBefore(*b, *a);
        *out++ = takeB ? *b : *a;
        b += takeB;
        a += !takeB;
      }
      out = std::copy(a, aEnd, out);
      std::copy(b, bEnd, out);
      bounds[kept++] = bounds[r];
    }
    if (r + 1 < bounds.size()) {
      // An odd run out: it moves across as it is.
      std::copy(from + bounds[r], from + bounds[r + 1], to + bounds[r]);
      bounds[kept++] = bounds[r];
    }
    bounds[kept++] = bounds.back();
    bounds.resize(kept);
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + entries.size(), entries.data());
}

// Orders the entries by name. A list made of a few ascending runs (a
// record's columns c0 .. c9, c10 .. c99, c100 .. come as one run per length
// of name) is merged; any other by a radix sort on the words (a byte that
// all of them share costs no pass; column names such as "c1234" need four),
// then the names within each run of equal words. Short lists are sorted by
// comparison.
void sortEntries(std::vector<SortEntry>& entries, std::vector<SortEntry>& scratch,
                 std::vector<size_t>& bounds) {
  const size_t n = entries.size();
  if (n < 64) {
    std::sort(entries.begin(), entries.end(), entryBefore);
    return;
  }
  if (scratch.size() < n) scratch.resize(n);
  const size_t kMostRuns = 16;
  bounds.clear();
  bounds.push_back(0);
  for (size_t i = 1; i < n && bounds.size() <= kMostRuns; ++i) {
    if (!entryBefore(entries[i - 1], entries[i])) bounds.push_back(i);
  }
  if (bounds.size() <= kMostRuns) {
    bounds.push_back(n);
    mergeRuns(entries, scratch, bounds);
    return;
  }
  uint32_t counts[8][256] = {};
  for (const SortEntry& entry : entries) {
    for (int b = 0; b < 8; ++b) ++counts[b][(entry.key >> (8 * b)) & 0xFF];
  }
  SortEntry* from = entries.data();
  SortEntry* to = scratch.data();
  for (int b = 0; b < 8; ++b) {
    uint32_t* count = counts[b];
    const int shift = 8 * b;
    if (count[(from[0].key >> shift) & 0xFF] == n) continue;  // one value: no move
    uint32_t offset = 0;
    for (int v = 0; v < 256; ++v) {
      const uint32_t here = count[v];
      count[v] = offset;
      offset += here;
    }
    for (size_t i = 0; i < n; ++i) to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + n, entries.data());
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && entries[j].key == entries[i].key) ++j;
    if (j - i > 1) std::sort(entries.begin() + i, entries.begin() + j, entryBefore);
    i = j;
  }
}

// The working buffers of sort, kept from one sort to the next up to a size: a
// converter sorts every record it reads. Per thread, and used only within
// one sort on that thread: a tree may be sorted on any thread.
struct SortBuffers {
  std::vector<SortEntry> entries;
  std::vector<SortEntry> scratch;
  std::vector<size_t> bounds;  // where the ascending runs begin
  void trim() {
    const size_t kLargestKept = size_t(1) << 16;  // entries: 1 MB of each
    if (entries.capacity() > kLargestKept) std::vector<SortEntry>().swap(entries);
    if (scratch.capacity() > kLargestKept) std::vector<SortEntry>().swap(scratch);
  }
};

// The lists of the last wide tree destroyed, for the next tree read from
// text: a converter destroys each record before it reads the next, and
// lists allocated and freed afresh for every record would also make the
// allocator merge all its small free blocks each time a list is asked for.
// Per thread: a tree destroyed on a thread leaves its lists to that
// thread's next tree (lists are plain global allocations, whichever thread
// made them), one pair at most, so a thread that destroys the trees others
// build keeps no more than one.
struct SpareLists {
  std::vector<std::unique_ptr<ROSE_BASE>> members;  // always empty
  std::vector<uint64_t> keys;
};

// Both made on first use and given back when the thread ends: plain
// pointers, so that no thread-local needs a destructor (thread_caches.h).
thread_local SortBuffers* t_sort_buffers = nullptr;
thread_local SpareLists* t_spare_lists = nullptr;

void releaseCaches() {
  delete t_sort_buffers;
  t_sort_buffers = nullptr;
  delete t_spare_lists;
  t_spare_lists = nullptr;
}
const THREAD_CACHES::Registration g_release_caches(releaseCaches);

// Lists shorter than this are not worth keeping; longer ones would hold
// too much memory for nothing.
constexpr size_t kSmallestSpare = 64;
constexpr size_t kLargestSpare = size_t(1) << 16;

// Room for one more element, growing as push_back would, so that the list
// and its name words can both take it without a failure in between.
template <typename Vector>
void reserveOneMore(Vector& vector) {
  if (vector.size() == vector.capacity()) vector.reserve(vector.size() < 4 ? 8 : 2 * vector.size());
}

}  // namespace

void ROSETTA::nameChanged(const ROSE_BASE* member) const {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].get() == member) keys_[i] = rosettaNameWord(member->getName(), false);
  }
}

std::unique_ptr<ROSE_BASE> ROSETTA::detachAt(size_t position) {
  std::unique_ptr<ROSE_BASE> detached = std::move(members_[position]);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(position));
  return detached;
}

void ROSETTA::eraseAt(size_t position) {
  // Out of both lists before it is destroyed: its destruction could not
  // then meet a list that still names it.
  detachAt(position);
}

bool ROSETTA_compare(const ROSE_BASE* a, const ROSE_BASE* b) { return a->lessThan(b); }

char rosettaMakeLower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char rosettaMakeUpper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// ---- Construction ----

ROSETTA::ROSETTA() { init(); }

ROSETTA::ROSETTA(const ROSETTA* source) {
  init();
  if (source == nullptr) return;
  members_.reserve(source->members_.size());
  keys_.reserve(source->members_.size());
  for (const auto& member : source->members_) {
    std::unique_ptr<ROSE_BASE> copy(member->copy(this));
    appendOwned(copy);
  }
}

ROSETTA::ROSETTA(const ROSETTA& source) : ROSETTA(&source) {}

ROSETTA::~ROSETTA() {
  clear();
  const size_t capacity = members_.capacity();
  if (capacity < kSmallestSpare || capacity > kLargestSpare || keys_.capacity() < capacity) return;
  SpareLists* spare = t_spare_lists;
  if (spare == nullptr) {
    // Trees destroyed once the thread's caches are gone (a tree held by a
    // static object) keep their lists to themselves.
    if (!THREAD_CACHES::arm()) return;
    spare = new (std::nothrow) SpareLists;
    if (spare == nullptr) return;
    t_spare_lists = spare;
  }
  if (capacity > spare->members.capacity()) {
    spare->members.swap(members_);
    spare->keys.swap(keys_);
  }
}

void ROSETTA::reserveMembers(size_t wanted) {
  SpareLists* spare = t_spare_lists;
  if (members_.empty() && wanted > members_.capacity() && spare != nullptr) {
    if (spare->members.capacity() >= wanted && spare->keys.capacity() >= wanted) {
      members_.swap(spare->members);
      keys_.swap(spare->keys);
      keys_.clear();
    }
  }
  try {
    if (wanted > members_.capacity()) members_.reserve(wanted);
    if (wanted > keys_.capacity()) keys_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    // The lists grow as members come.
  }
}

void ROSETTA::init() {
  valid_ = true;
  case_sensitive_ = true;
  changes_ = 0;
  sorted_ = true;
  allow_insert_ = true;
  allow_update_ = true;
  allow_mutate_ = false;
  // Runs only on a new, empty list.
  members_.clear();
  keys_.clear();
}

void ROSETTA::clear() {
  ++changes_;
  members_.clear();
  keys_.clear();
  sorted_ = true;
  valid_ = true;
}

void ROSETTA::moveMembersForDisposal(ROSETTA* husk) {
  if (husk == nullptr || husk == this || !husk->members_.empty()) return;
  husk->members_.swap(members_);
  husk->keys_.swap(keys_);
  clear();
}

// ---- Flags and permissions ----

bool ROSETTA::caseSensitive(bool flag) {
  if (!members_.empty()) {
    error(1, "caseSensitive can only be modified on empty Rosetta");
    return false;
  }
  case_sensitive_ = flag;
  ++changes_;
  return true;
}

bool ROSETTA::refused(const char* what) {
  error(2, what);
  return false;
}

// ---- Reports ----

namespace {
const char kErrorPrefix[] = "ROSETTA Error: ";
}  // namespace

bool ROSETTA::error(int code, const std::string& message) const {
  valid_ = false;
  std::string full = kErrorPrefix + message;
  if (errorHandler != nullptr) {
    errorHandler(this, code, std::move(full));
  } else if (use_exceptions) {
    throw full;
  }
  return false;
}

bool ROSETTA::warning(int code, const std::string& message) const {
  std::string full = "ROSETTA Warning: " + message;
  if (warningHandler != nullptr) return warningHandler(this, code, std::move(full));
  if (use_exceptions) throw full;
  return false;
}

void ROSETTA::setErrorHandler(ROSETTA_HANDLER handler) { errorHandler = handler; }
void ROSETTA::setWarningHandler(ROSETTA_HANDLER handler) { warningHandler = handler; }
bool ROSETTA::hasErrorHandler() { return errorHandler != nullptr; }
bool ROSETTA::hasWarningHandler() { return warningHandler != nullptr; }
void ROSETTA::useExceptions(bool on) { use_exceptions = on; }
bool ROSETTA::usingExceptions() { return use_exceptions; }

// ---- Lookup ----

bool ROSETTA::reportMissing(std::string_view name) const {
  std::string message = "member \"";
  message.append(name.data(), name.size());
  message += "\" not found";
  return error(4, message);
}

ROSE_BASE* ROSETTA::findView(std::string_view name, bool report, size_t* position) const {
  const bool fold = !case_sensitive_;
  const uint64_t key = rosettaNameWord(name, fold);
  const uint64_t* keys = keys_.data();
  const long n = static_cast<long>(members_.size());
  // Whether the name at i orders at or before the key, or equals it: the
  // words decide unless they are equal.
  auto atOrBefore = [&](long i) {
    if (keys[i] != key) return keys[i] < key;
    return compareKey(members_[i]->getName(), name, fold) <= 0;
  };
  auto equal = [&](long i) {
    return keys[i] == key && compareKey(members_[i]->getName(), name, fold) == 0;
  };
  long found = -1;
  if (sorted_) {
    // Bisection for the last name at or before the key.
    long lo = -1;
    long hi = n;
    while (hi - lo > 1) {
      const long mid = (lo + hi) / 2;
      // Written so that the two bounds move by conditional moves: which way
      // a bisection goes cannot be predicted, and the names are only read
      // where two words are equal. The words of both possible next steps
      // are fetched while this one is compared.
      __builtin_prefetch(keys + (lo + mid) / 2);
      __builtin_prefetch(keys + (mid + hi) / 2);
      const uint64_t word = keys[mid];
      bool before = word < key;
      if (__builtin_expect(word == key, 0)) before = atOrBefore(mid);
      lo = before ? mid : lo;
      hi = before ? hi : mid;
    }
    if (lo != -1 && equal(lo)) found = lo;
  } else {
    for (long i = 0; i < n; ++i) {
      if (equal(i)) {
        found = i;
        break;
      }
    }
  }
  if (found < 0) {
    if (report) reportMissing(name);
    return nullptr;
  }
  if (position != nullptr) *position = static_cast<size_t>(found);
  return members_[found].get();
}

ROSE_BASE* ROSETTA::locate(std::string_view path, bool report, const ROSETTA** holder,
                           size_t* position) const {
  size_t dot = path.find('.');
  if (dot == std::string_view::npos) {
    ROSE_BASE* member = findView(path, report, position);
    if (member != nullptr && holder != nullptr) *holder = this;
    return member;
  }
  ROSE_BASE* head = findView(path.substr(0, dot), false);
  if (head != nullptr && head->type() == 'R') {
    const ROSETTA* nested = static_cast<ROSE_ROSETTA*>(head)->pointerRosetta();
    if (nested == nullptr) return nullptr;
    return nested->locate(path.substr(dot + 1), report, holder, position);
  }
  if (report) {
    if (head != nullptr) {
      error(5, "Rosetta member not a Rosetta");
    } else {
      reportMissing(path);
    }
  }
  return nullptr;
}

ROSE_BASE* ROSETTA::find(const std::string& name, bool report) const {
  return findView(name, report);
}

ROSE_BASE* ROSETTA::findCompound(const std::string& path, bool report) const {
  return locate(path, report);
}

ROSE_BASE* ROSETTA::atReported(int index, const char* what) const {
  ROSE_BASE* member = at(index);
  if (member == nullptr) error(4, std::string(what) + ", index out-of-range");
  return member;
}

bool ROSETTA::holdsNested(const ROSETTA* tree) const {
  for (const auto& member : members_) {
    if (member->type() != 'R') continue;
    const ROSETTA* nested = static_cast<const ROSE_ROSETTA*>(member.get())->pointerRosetta();
    if (nested == nullptr) continue;
    if (nested == tree || nested->holdsNested(tree)) return true;
  }
  return false;
}

bool ROSETTA::isSimpleName(const char* name) const {
  return name == nullptr || std::strchr(name, '.') == nullptr;
}

// ---- Appending and sorting ----

bool ROSETTA::appendMember(ROSE_BASE* member) {
  if (member == nullptr) {
    error(666, "ROSETTA::appendMember, NULL");
    return false;
  }
  if (!member->isValid()) {
    error(666, "ROSETTA:appendMember, new member not valid");
    return false;
  }
  const uint64_t key = rosettaNameWord(member->getName(), false);
  // Both lists make room first: the member is then owned only once it
  // stands in both.
  reserveOneMore(members_);
  reserveOneMore(keys_);
  ++changes_;
  bool stillSorted =
      sorted_ && (members_.empty() || keys_.back() < key ||
                  (keys_.back() == key && member->greaterThan(members_.back().get())));
  members_.emplace_back(member);
  keys_.push_back(key);
  sorted_ = stillSorted;
  return true;
}

bool ROSETTA::appendOwned(std::unique_ptr<ROSE_BASE>& member) {
  if (!appendMember(member.get())) return false;
  member.release();
  return true;
}

void ROSETTA::sortNested() {
  for (auto& member : members_) member->sort();
}

void ROSETTA::sort() {
  ++changes_;
  // Nested trees first: they use the same working buffers.
  sortNested();
  // The pointers are ordered with their name words beside them, the same
  // order as ROSETTA_compare gives.
  SortBuffers* buffers = t_sort_buffers;
  std::unique_ptr<SortBuffers> own;
  if (buffers == nullptr) {
    own.reset(new SortBuffers);
    buffers = own.get();
    if (THREAD_CACHES::arm()) t_sort_buffers = own.release();
  }
  std::vector<SortEntry>& entries = buffers->entries;
  entries.clear();
  entries.reserve(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) {
    entries.push_back(SortEntry{keys_[i], members_[i].get()});
  }
  sortEntries(entries, buffers->scratch, buffers->bounds);
  for (auto& member : members_) member.release();  // a permutation: each is reset below
  for (size_t i = 0; i < entries.size(); ++i) {
    members_[i].reset(entries[i].member);
    keys_[i] = entries[i].key;
  }
  buffers->trim();
  sorted_ = true;
}

// ---- Text utilities ----

void ROSETTA::makeLowerCase(std::string* text) {
  if (text == nullptr) return;
  for (char& c : *text) c = rosettaMakeLower(c);
}

void ROSETTA::makeUpperCase(std::string* text) {
  if (text == nullptr) return;
  for (char& c : *text) c = rosettaMakeUpper(c);
}

std::string ROSETTA::toLowerCase(std::string text) {
  makeLowerCase(&text);
  return text;
}

std::string ROSETTA::compressString(const std::string& text) {
  try {
    std::string out;
    bool pendingBlank = false;
    for (const char* p = text.c_str(); *p != '\0'; ++p) {
      if (std::isspace(static_cast<unsigned char>(*p))) {
        pendingBlank = !out.empty();
        continue;
      }
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      out += *p;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return "";
  }
}
