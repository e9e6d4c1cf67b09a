// libFuzzer target for the tree text reader. Arbitrary bytes are read with
// ROSETTA::serializeIn in the ways the suite meets reports (the first report
// throws, as in kez_unpack and the download programs; or handlers let every
// report return, as in kezconv, with and without stopping at the first failed
// member, into an empty tree and into one that already holds members). Any
// text that reads cleanly is written again with serializeOut, and that text
// must read back cleanly to a tree with the same content and the same text.
//
// Built only with clang, in a build directory of its own; not part of the
// test command:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKEZ_FUZZ=ON
//   cmake --build build-fuzz --target rosetta_fuzz
//   mkdir -p build-fuzz/corpus && cp tests/data/rosetta_*.txt build-fuzz/corpus/
//   build-fuzz/bin/rosetta_fuzz build-fuzz/corpus -dict=core/rosetta_fuzz.dict \
//       -max_len=4096 -max_total_time=600
// A failing input is left as crash-<sha1> (or leak-, timeout-) in the working
// directory; rerun it with build-fuzz/bin/rosetta_fuzz <file> and keep it as a
// unit test in rosetta_text_test.cc.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rosebase.h"
#include "rosetta.h"

namespace {

bool letEveryReportReturn(const ROSETTA*, int, std::string) { return true; }

ROSETTA_HANDLER saved_warning_handler = nullptr;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

// Same members by name, type and value, as ROSETTA::isEqual, except that a
// real compares by its text: the form keeps 16 digits, and NaN equals no
// number, not even itself.
bool sameContent(const ROSETTA& a, const ROSETTA& b) {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i) {
    const ROSE_BASE* mine = a.pointerRoseBase(i);
    const ROSE_BASE* theirs = b.pointerRoseBase(mine->getName());
    if (theirs == nullptr || theirs->type() != mine->type()) return false;
    if (mine->type() == 'R') {
      const ROSETTA* x = static_cast<const ROSE_ROSETTA*>(mine)->pointerRosetta();
      const ROSETTA* y = static_cast<const ROSE_ROSETTA*>(theirs)->pointerRosetta();
      if (x == nullptr || y == nullptr || !sameContent(*x, *y)) return false;
    } else if (mine->type() == 'r') {
      if (mine->getString() != theirs->getString()) return false;
    } else if (!mine->equalValue(theirs)) {
      return false;
    }
  }
  return true;
}

// Reads text into tree; true when it read cleanly (a thrown report counts
// as a failure).
bool readClean(ROSETTA* tree, const std::string& text, bool stop) {
  try {
    return tree->serializeIn(text, stop) && tree->isValid();
  } catch (const std::string&) {
    return false;
  }
}

// The text form cannot carry the bytes 1 to 8 in a text value: they are
// written as %01 .. %08, which the reader replaces by "?" (with a warning).
// A text value may hold them raw, read from a line with warnings allowed.
void replaceControlBytes(ROSETTA* tree) {
  for (int i = 0; i < tree->count(); ++i) {
    if (std::string* text = tree->pointerString(i)) {
      for (char& c : *text) {
        if (c >= 1 && c <= 8) c = '?';
      }
    } else if (ROSETTA* nested = tree->pointerRosetta(i)) {
      replaceControlBytes(nested);
    }
  }
}

void checkRoundTrip(const ROSETTA& tree) {
  const std::string once = tree.serializeOut();
  ROSETTA expected(tree);
  replaceControlBytes(&expected);
  ROSETTA back;
  if (!readClean(&back, once, true)) fail("written text does not read back", once);
  if (!sameContent(expected, back)) fail("written text reads back to other content", once);
  const std::string twice = back.serializeOut();
  if (twice != expected.serializeOut()) fail("written text reads back to another text", once);
  // The second reading must not warn: what was written once is clean.
  ROSETTA::setWarningHandler(nullptr);
  ROSETTA again;
  const bool clean = readClean(&again, twice, true);
  ROSETTA::setWarningHandler(saved_warning_handler);
  if (!clean || again.serializeOut() != twice) fail("text written twice does not read back", twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The first report throws.
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA::setWarningHandler(nullptr);
  saved_warning_handler = nullptr;
  {
    ROSETTA tree;
    if (readClean(&tree, text, true)) checkRoundTrip(tree);
  }

  // Every report returns; members that fail are skipped or end the read.
  ROSETTA::setErrorHandler(letEveryReportReturn);
  ROSETTA::setWarningHandler(letEveryReportReturn);
  saved_warning_handler = letEveryReportReturn;
  for (bool stop : {false, true}) {
    ROSETTA tree;
    if (readClean(&tree, text, stop)) checkRoundTrip(tree);
  }

  // Into a tree that already holds members, one of which may change type.
  {
    ROSETTA tree;
    ROSETTA nested;
    nested.setInt("x", 1);
    tree.setInt("a", 1);
    tree.setString("b", "b");
    tree.setRosetta("c", &nested);
    tree.allowMutate(size % 2 == 0);
    if (readClean(&tree, text, false)) checkRoundTrip(tree);
  }
  ROSETTA::setErrorHandler(nullptr);
  ROSETTA::setWarningHandler(nullptr);
  return 0;
}
