// ROSETTA: the suite's general record, an ordered set of uniquely named,
// typed members (the ROSE_* classes of rosebase.h). A member of type R holds
// a nested tree, so trees nest to any depth and a dotted path ("a.b.c")
// names a member inside nested trees.
//
// Ownership is strict: a tree owns every member in its list, and a nested-
// tree member owns its nested tree; destroying a member destroys everything
// below it. Pointers handed out by the pointer* operations, find and the
// PRet setters point into the tree and stay valid until that member is
// removed or replaced or the tree is cleared or destroyed; callers never
// delete them. getRosetta hands out a new deep copy that the caller deletes.
//
// Failures are reported through error() and warning() with an integer code
// (1 name rules, 2 permission, 3 and 6 unescaping warnings, 4 not found or
// out of range, 5 wrong type, 7 bad value in text, 8 text grammar, 666
// internal). A report goes to the process-wide handler when one is
// installed, else it is thrown as a std::string while the exception switch
// is on (the default), else it only clears the valid flag (errors) or
// yields false (warnings). Failed getters return the fixed error values.
//
// Names are taken as const std::string& and looked up without copying: a
// sorted tree is searched by bisection, an unsorted one linearly, and a
// case-insensitive tree folds the key byte by byte during the comparison.
// Beside the member list the tree keeps the first eight bytes of every name
// as one word, so that searching and sorting compare words and visit a
// member only where two names share those bytes.
//
// Threads: a tree is not locked; one thread at a time may use it, but a
// tree built on one thread may be handed to another and used and destroyed
// there. The caches behind reading, sorting and member memory are per
// thread and bounded (rosetta.cc, rosetta_text.cc, rosebase_pool.cc); the
// handlers, the exception switch and the error values are process-wide and
// are set before threads start.
//
// The text form (serializeOut, serializeIn and their steps, the text
// constructor) and the XML export are defined in their own source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbinob.h"
#include "xtime.h"

class ROSETTA;
class ROSE_BASE;

// Error and warning handler: the reporting tree, the code and the full
// message ("ROSETTA Error: ..." or "ROSETTA Warning: ...").
typedef bool (*ROSETTA_HANDLER)(const ROSETTA* tree, int code, std::string message);

// Member filter of insertFiltered and of the tree signature: true keeps.
typedef bool (*ROSE_FILTER)(const ROSE_BASE* member);

// The sort predicate: true when a's name orders before b's.
bool ROSETTA_compare(const ROSE_BASE* a, const ROSE_BASE* b);

// One-byte case changes with the C library's tolower and toupper.
char rosettaMakeLower(char c);
char rosettaMakeUpper(char c);

class ROSETTA {
 public:
  // ---- Construction, copying, destruction ----
  ROSETTA();
  // A deep copy of the source's members in the source's order, with the
  // default flags (the source's flags are not copied). Null: an empty tree.
  explicit ROSETTA(const ROSETTA* source);
  ROSETTA(const ROSETTA& source);
  // Reads the tree text form, stopping at the first failure; the outcome
  // shows only in isValid().
  explicit ROSETTA(const std::string& text);
  // clear(), then insert(source); assigning a tree to itself changes
  // nothing. The source may lie inside this tree.
  ROSETTA& operator=(const ROSETTA& source);

  // Reports (see above); virtual, so that a derived tree can add to them.
  virtual bool warning(int code, const std::string& message) const;
  virtual bool error(int code, const std::string& message) const;
  virtual ~ROSETTA();

  // Destroys every member, sets the valid and sorted flags, raises the
  // change counter; case sensitivity and permissions stay.
  void clear();
  // clear(), except that the members, with the lists that hold them, go to
  // the empty tree husk instead of being destroyed: for a tree whose
  // members are to be destroyed on another thread, where destroying husk
  // frees them (and leaves its lists for the next tree read there, see the
  // spare lists in rosetta.cc). The husk is only to be destroyed: its
  // members still name this tree as their owner. Nothing is moved when the
  // husk is not empty.
  void moveMembersForDisposal(ROSETTA* husk);

  // ---- Size and state ----
  int count() const { return static_cast<int>(members_.size()); }
  bool isEmpty() const { return members_.empty(); }
  bool isValid() const { return valid_; }
  void forceValid() { valid_ = true; }
  bool isSorted() const { return sorted_; }
  int getNChanges() const { return changes_; }
  // Only on an empty tree; otherwise error 1 and false.
  bool caseSensitive(bool flag);
  bool isCaseSensitive() const { return case_sensitive_; }

  void allowInsert(bool allow) { allow_insert_ = allow; }
  void allowUpdate(bool allow) { allow_update_ = allow; }
  void allowMutate(bool allow) { allow_mutate_ = allow; }
  void allowChanges(bool allow) { allow_insert_ = allow_update_ = allow; }
  bool canInsert() const { return allow_insert_; }
  bool canUpdate() const { return allow_update_; }
  bool canMutate() const { return allow_mutate_; }
  bool canChange() const { return allow_insert_ || allow_update_; }
  // Permission tests: count a change when granted, report error 2 when not.
  // Inline: every member a text reads makes one.
  bool checkInsert() {
    if (!allow_insert_) return refused("insert not allowed");
    ++changes_;
    return true;
  }
  bool checkUpdate() {
    if (!allow_update_) return refused("update not allowed");
    ++changes_;
    return true;
  }

  // ---- Process-wide handlers and exception switch ----
  static void setErrorHandler(ROSETTA_HANDLER handler);
  static void setWarningHandler(ROSETTA_HANDLER handler);
  static bool hasErrorHandler();
  static bool hasWarningHandler();
  static void useExceptions(bool on);
  static bool usingExceptions();

  static bool use_exceptions;
  static ROSETTA_HANDLER errorHandler;
  static ROSETTA_HANDLER warningHandler;

  // ---- Error values of failed getters ----
  static constexpr int errorInt = -9991999;
  static constexpr long long errorLint = -9991999;
  static constexpr double errorReal = -9.991999;
  static constexpr bool errorBool = false;
  static const std::string errorString;
  static const XDATE errorDate;    // 1800-01-01
  static const XTIME errorTime;    // 1800-01-01T00:00:00
  static const XBINOB errorBinob;  // invalid: made from a negative length
  static constexpr ROSETTA* errorRosetta = nullptr;

  // ---- Lookup ----
  // The member of this tree with the name, or null (error 4 when report).
  ROSE_BASE* find(const std::string& name, bool report) const;
  // The member a dotted path names, or null (error 4, or 5 for a path
  // through a member that is not a nested tree, when report).
  ROSE_BASE* findCompound(const std::string& path, bool report) const;
  // Adds a member just created for this tree; ownership passes to the tree
  // on success only (on false the caller still owns and destroys it).
  bool appendMember(ROSE_BASE* member);
  // Name order, nested trees that are not yet sorted included.
  void sort();
  // Sorts the nested trees below this one as sort() would, and leaves this
  // tree's own order: for a reader that places the members by position and
  // needs no lookup by name in this tree.
  void sortNested();
  bool isSimpleName(const char* name) const;

  // ---- Text utilities ----
  static void makeLowerCase(std::string* text);
  static void makeUpperCase(std::string* text);
  static std::string toLowerCase(std::string text);
  static std::string compressString(const std::string& text);

  // ---- Typed getters: by path (missing: error value, error 4) and by index
  // (out of range: error value, error 4 "<getter>, index out-of-range").
  // A member of another type converts as its class allows or reports
  // error 5 and gives the error value. ----
  int getInt(const std::string& path) const;
  int getInt(int index) const;
  long long getLint(const std::string& path) const;
  long long getLint(int index) const;
  bool getBool(const std::string& path) const;
  bool getBool(int index) const;
  double getReal(const std::string& path) const;
  double getReal(int index) const;
  std::string getString(const std::string& path) const;
  std::string getString(int index) const;
  XDATE getDate(const std::string& path) const;
  XDATE getDate(int index) const;
  XTIME getTime(const std::string& path) const;
  XTIME getTime(int index) const;
  XBINOB getBinob(const std::string& path) const;
  XBINOB getBinob(int index) const;
  // A new deep copy of the nested tree (the caller deletes it), or null.
  ROSETTA* getRosetta(const std::string& path) const;
  ROSETTA* getRosetta(int index) const;

  // ---- Getters with a default for a missing member (no report for the
  // miss; a member of an unconvertible type still reports error 5 and
  // gives the error value, not the default) ----
  int getIntDefault(const std::string& path, int def) const;
  int getIntDefault(int index, int def) const;
  long long getLintDefault(const std::string& path, long long def) const;
  long long getLintDefault(int index, long long def) const;
  bool getBoolDefault(const std::string& path, bool def) const;
  bool getBoolDefault(int index, bool def) const;
  double getRealDefault(const std::string& path, double def) const;
  double getRealDefault(int index, double def) const;
  std::string getStringDefault(const std::string& path, const std::string& def) const;
  std::string getStringDefault(int index, const std::string& def) const;
  XDATE getDateDefault(const std::string& path, const XDATE& def) const;
  XDATE getDateDefault(int index, const XDATE& def) const;
  XTIME getTimeDefault(const std::string& path, const XTIME& def) const;
  XTIME getTimeDefault(int index, const XTIME& def) const;
  XBINOB getBinobDefault(const std::string& path, const XBINOB& def) const;
  XBINOB getBinobDefault(int index, const XBINOB& def) const;
  // A missing member gives the very pointer passed in.
  ROSETTA* getRosettaDefault(const std::string& path, ROSETTA* def) const;
  ROSETTA* getRosettaDefault(int index, ROSETTA* def) const;

  // ---- Addresses of stored values (null for another type, no report;
  // a missing member by path, or an index out of range, is reported) ----
  std::string* pointerString(const std::string& path) const;
  std::string* pointerString(int index) const;
  XDATE* pointerDate(const std::string& path) const;
  XDATE* pointerDate(int index) const;
  XTIME* pointerTime(const std::string& path) const;
  XTIME* pointerTime(int index) const;
  XBINOB* pointerBinob(const std::string& path) const;
  XBINOB* pointerBinob(int index) const;
  ROSETTA* pointerRosetta(const std::string& path) const;  // reports a miss
  ROSETTA* pointerRosetta(int index) const;                // reports nothing
  ROSE_BASE* pointerRoseBase(const std::string& path) const;  // no report
  // Inline: a reader of wide records visits every member by index.
  ROSE_BASE* pointerRoseBase(int index) const { return at(index); }  // no report

  // ---- Names, types, existence (no reports) ----
  // The empty text when out of range.
  const std::string& getName(int index) const;
  // The type letter, 0 when absent or out of range.
  int getType(const std::string& path) const;
  int getType(int index) const;
  bool exists(const std::string& path) const;
  bool flagExists(const std::string& path) const;
  bool isInt(const std::string& path) const;
  bool isInt(int index) const;
  bool isLint(const std::string& path) const;
  bool isLint(int index) const;
  bool isBool(const std::string& path) const;
  bool isBool(int index) const;
  bool isReal(const std::string& path) const;
  bool isReal(int index) const;
  bool isString(const std::string& path) const;
  bool isString(int index) const;
  bool isDate(const std::string& path) const;
  bool isDate(int index) const;
  bool isTime(const std::string& path) const;
  bool isTime(int index) const;
  bool isBinob(const std::string& path) const;
  bool isBinob(int index) const;
  bool isRosetta(const std::string& path) const;
  bool isRosetta(int index) const;

  // ---- Comparison: same members by name, type and value, order ignored ----
  bool isEqual(const ROSETTA* other) const;
  bool operator==(const ROSETTA& other) const;
  bool operator!=(const ROSETTA& other) const;

  // ---- Tags (in memory only; false when the member is absent) ----
  bool attachTag(int index, const std::string& tag);
  bool attachTag(const std::string& path, const std::string& tag);
  bool removeTag(int index, const std::string& tag);
  bool removeTag(const std::string& path, const std::string& tag);
  bool hasTag(int index, const std::string& tag) const;
  bool hasTag(const std::string& path, const std::string& tag) const;

  // ---- Setters by plain name: create the member or update it in place.
  // The PRet forms return the member (owned by the tree) or null. ----
  // Common first step: finds a member of the name; see the setters.
  bool setPRet(ROSE_BASE** found, const std::string& name, int typeLetter);

  bool setFlag(const std::string& name);
  bool setInt(const std::string& name, int value);
  bool setLint(const std::string& name, long long value);
  bool setBool(const std::string& name, bool value);
  bool setReal(const std::string& name, double value);
  bool setString(const std::string& name, const std::string& value);
  bool setDate(const std::string& name, const XDATE& value);
  bool setTime(const std::string& name, const XTIME& value);
  bool setBinob(const std::string& name, const XBINOB& value);
  // Stores a deep copy (an empty tree for null); the value may lie inside
  // this tree, even inside the member it replaces.
  bool setRosetta(const std::string& name, const ROSETTA* value);

  ROSE_BASE* setFlagPRet(const std::string& name);
  ROSE_BASE* setIntPRet(const std::string& name, int value);
  ROSE_BASE* setLintPRet(const std::string& name, long long value);
  ROSE_BASE* setBoolPRet(const std::string& name, bool value);
  ROSE_BASE* setRealPRet(const std::string& name, double value);
  ROSE_BASE* setStringPRet(const std::string& name, const std::string& value);
  ROSE_BASE* setDatePRet(const std::string& name, const XDATE& value);
  ROSE_BASE* setTimePRet(const std::string& name, const XTIME& value);
  ROSE_BASE* setBinobPRet(const std::string& name, const XBINOB& value);
  ROSE_BASE* setRosettaPRet(const std::string& name, const ROSETTA* value);

  // ---- Copying one typed member in from a source tree by path (a miss is
  // reported by the source; another type gives false without a report).
  // The new member takes the source member's own name, also for a dotted
  // path. ----
  bool insertFlag(const ROSETTA& source, const std::string& path);
  bool insertInt(const ROSETTA& source, const std::string& path);
  bool insertLint(const ROSETTA& source, const std::string& path);
  bool insertBool(const ROSETTA& source, const std::string& path);
  bool insertReal(const ROSETTA& source, const std::string& path);
  bool insertString(const ROSETTA& source, const std::string& path);
  bool insertDate(const ROSETTA& source, const std::string& path);
  bool insertTime(const ROSETTA& source, const std::string& path);
  bool insertBinob(const ROSETTA& source, const std::string& path);
  bool insertRosetta(const ROSETTA& source, const std::string& path);

  // ---- Whole-member copying and editing ----
  // Copies every member of the source in (a same-named member is replaced
  // and moves to the end). Null or this tree: true, nothing done.
  bool insert(const ROSETTA* source);
  bool insertMember(const ROSETTA* source, int index);
  bool insertMember(const ROSETTA* source, const std::string& path);
  bool insertFiltered(const ROSETTA* source, ROSE_FILTER filter, bool recurse);
  // Hangs the caller's tree in as the nested tree of member name, without
  // copying. True: this tree owns it now. False: the caller keeps it.
  bool attachSubRosetta(const std::string& name, ROSETTA* tree);
  // Removes the member a path names (true also when none); needs update
  // permission on this tree.
  bool remove(const std::string& path);
  bool rename(const std::string& oldPath, const std::string& newName);

  // ---- Tree text form ----
  std::string serializeOut() const;
  bool serializeIn(const std::string& text, bool stopAtFirstFailure);
  // The same for size bytes at text (which may hold NUL bytes), for a
  // caller that holds the text in a buffer of its own: no copy into a
  // std::string first.
  bool serializeIn(const char* text, std::size_t size, bool stopAtFirstFailure);
  // The same for a text the caller gives up, read without a copy: it is cut
  // up in place, and text[size] must be a NUL. For a reader of wide records
  // that has the line in a buffer of its own.
  bool serializeInPlace(char* text, std::size_t size, bool stopAtFirstFailure);
  bool serializeInSplit(char* work, bool stopAtFirstFailure);
  bool serializeInMember(int typeLetter, const char* name, char* value);
  // Whether this tree's last serializeIn of a text it copies failed for want
  // of memory for that copy (error 666, reported as every error is): for a
  // caller that catches the complaint and must tell a shortage from a text
  // that does not read. Kept until the next serializeIn of a text.
  bool lastReadFoundNoMemory() const { return last_read_found_no_memory_; }

  // ---- XML export ----
  std::string exportXML(const std::string& name) const;
  std::string exportFlatXML(const std::string& prefix) const;

 protected:
  // Default flags and an empty list; used by the constructors.
  void init();

 private:
  friend class ROSE_BASE;  // tells the tree of a renamed member
  typedef std::vector<std::unique_ptr<ROSE_BASE>> MemberList;

  // Keeps the name words in step when a member of this tree is renamed.
  void nameChanged(const ROSE_BASE* member) const;
  // Reports error 2 with the text; false.
  bool refused(const char* what);
  // Takes the member at position out of the list and destroys it.
  void eraseAt(std::size_t position);
  // Takes the member at position out of the list and hands it over.
  std::unique_ptr<ROSE_BASE> detachAt(std::size_t position);
  // Room in the lists for the members a tree text promises (the work text
  // after its "[").
  void reserveForText(const char* work, std::size_t length);
  // The common tail of serializeIn and serializeInPlace: reads the work
  // text after the "[", length bytes followed by a NUL, cutting it up.
  bool readWorkText(char* work, std::size_t length, bool stopAtFirstFailure);
  // Room in both lists for this many members, if it can be had; an empty
  // tree takes the lists a destroyed wide tree left, where they are large
  // enough.
  void reserveMembers(std::size_t wanted);

  // Lookup on views so that path parts are never copied. The holder and
  // position of the member found are returned when asked for.
  ROSE_BASE* findView(std::string_view name, bool report,
                      std::size_t* position = nullptr) const;
  ROSE_BASE* locate(std::string_view path, bool report,
                    const ROSETTA** holder = nullptr,
                    std::size_t* position = nullptr) const;
  // The member at index, or null when out of range.
  ROSE_BASE* at(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= members_.size()) return nullptr;
    return members_[static_cast<std::size_t>(index)].get();
  }
  // Reports error 4 "<what>, index out-of-range" and gives null when the
  // index is out of range.
  ROSE_BASE* atReported(int index, const char* what) const;
  bool reportMissing(std::string_view name) const;
  // True when tree is one of the trees nested anywhere below this one.
  bool holdsNested(const ROSETTA* tree) const;
  // Takes a member over on success (the pointer is emptied); on failure the
  // caller's pointer still owns it.
  bool appendOwned(std::unique_ptr<ROSE_BASE>& member);
  // setPRet, but a member of another type that mutation lets go is only
  // taken out of the tree and handed to *replaced, so that a name or value
  // that refers into it stays readable until the new member is in.
  bool prepareSet(ROSE_BASE** found, const std::string& name, int typeLetter,
                  std::unique_ptr<ROSE_BASE>* replaced);
  // The common tail of every typed PRet setter: updates the found member or
  // creates one with make() and appends it.
  template <typename Update, typename Make>
  ROSE_BASE* setTyped(const std::string& name, int typeLetter, Update update, Make make);
  bool copyMemberIn(const ROSE_BASE* member);
  bool insertFilteredFrom(const ROSETTA* source, ROSE_FILTER filter, bool recurse);
  bool attachChecked(const std::string& name, ROSETTA* tree);

  mutable bool valid_;  // errors reported by const operations clear it
  bool case_sensitive_;
  int changes_;
  bool sorted_;
  bool allow_insert_;
  bool allow_update_;
  bool allow_mutate_;
  MemberList members_;
  // keys_[i] is the name word of members_[i] (rosetta_internal.h); mutable
  // for nameChanged, which a member calls through its const owner.
  mutable std::vector<uint64_t> keys_;
  bool last_read_found_no_memory_ = false;
};
