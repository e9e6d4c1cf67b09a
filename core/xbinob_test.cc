/*
 * Checks XBINOB and its shared buffer XBV by comparing the bytes, the validity and the messages
 * that each operation leaves behind. Small helpers turn strings and objects into byte vectors so
 * content can be compared directly. A fixture resets the process-wide error and chunking switches
 * after every test. Sharing is seen by comparing data() pointers of copies before and after a
 * change. The last sections round-trip bytes through temporary files and compare base64 and hex
 * text with the base64 and xxd command-line tools, run through popen.
 */
#include "xbinob.h"
#include "test_temp_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "xencode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each char of the text becomes one byte, so embedded nulls count when the string was built with
// an explicit length.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes contentOf(const XBINOB& object) {
  // Without this check a null data() would reach the range constructor; an object without content
  // and one with an empty buffer both give an empty vector here.
  if (object.data() == nullptr) return Bytes();
  return Bytes(object.data(), object.data() + object.size());
}

XBINOB objectOf(const std::string& text) {
  // The result is a valid object holding its own copy of the text's bytes; the length is cast to
  // int to match the object's lengths.
  return XBINOB(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()));
}

// Deterministic filler, so that failures repeat.
Bytes pseudoRandomBytes(size_t n, unsigned seed) {
  // The seed parameter is a copy, so the caller's value is unchanged, and the same n and seed
  // always give the same bytes.
  Bytes out(n);
  for (auto& byte : out) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined behaviour, so the state may overflow
    // freely.
    seed = seed * 1103515245u + 12345u;
    // Only bits 16 to 23 of the state survive the cast to a byte.
    byte = static_cast<unsigned char>(seed >> 16);
  }
  return out;
}

// Restores the process-wide switches whatever a test did.
class XBinobTest : public ::testing::Test {
 protected:
  // Runs after each test even when an assertion failed, so a test that turns on exceptions, a
  // callback or chunking cannot change how later tests behave.
  void TearDown() override {
    XERROR::setErrorCallBack(nullptr);
    XERROR::useExceptions(false);
    XENCODE::b64ChunkingSet(false);
  }
};

// A default object holds an empty buffer, yet data() is null and every extract form reports zero
// bytes.
TEST_F(XBinobTest, FreshObjectIsValidAndEmptyEverywhere) {
  XBINOB object;
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(object.getCreatorName(), "XBINOB");
  EXPECT_EQ(object.size(), 0);
  EXPECT_TRUE(object.empty());
  EXPECT_EQ(object.data(), nullptr);
  EXPECT_EQ(object.extractBase64(), "");
  EXPECT_EQ(object.extractHex(), "");
  // n and bytes start as non-zero and non-null so the checks show that extract overwrites both;
  // bytes only marks a non-null value and is never read through.
  int n = 99;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&n);
  EXPECT_TRUE(object.extract(&n, &bytes));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_FALSE(object.hasCaveats());
}

TEST_F(XBinobTest, ConstructionCopiesTheCallersBytes) {
  unsigned char source[] = {1, 0, 255, 7};
  XBINOB object(4, source);
  // Changing the source after construction shows the object copied the bytes instead of keeping
  // the caller's pointer.
  source[0] = 42;
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(contentOf(object), (Bytes{1, 0, 255, 7}));
}

TEST_F(XBinobTest, InsertRefusesBadArgumentsAndKeepsTheContent) {
  const unsigned char some[] = {9};
  struct Case {
    int n;
    const unsigned char* bytes;
    const char* error;
  } cases[] = {
      {-1, nullptr, "bad insert, negative input_size"},
      {-1, some, "bad insert, negative input_size"},
      {3, nullptr, "bad insert, positive size for NULL data"},
  };
  // A fresh object for each case keeps one case's invalid state and messages out of the next.
  for (const auto& c : cases) {
    XBINOB object = objectOf("keep");
    EXPECT_FALSE(object.insert(c.n, c.bytes)) << c.error;
    EXPECT_FALSE(object.isValid());
    EXPECT_EQ(object.getLastError(), c.error);
    // A refused insert marks the object invalid but leaves the old bytes in place.
    EXPECT_EQ(contentOf(object), bytesOf("keep"));
  }
}

TEST_F(XBinobTest, InsertReplacesContentAndLeavesValidityAlone) {
  XBINOB object = objectOf("old");
  object.setInvalid("earlier");
  // Insert succeeds on an invalid object and replaces its bytes, yet does not make it valid again.
  EXPECT_TRUE(object.insert(3, reinterpret_cast<const unsigned char*>("new")));
  EXPECT_EQ(contentOf(object), bytesOf("new"));
  EXPECT_FALSE(object.isValid());

  // Zero bytes give an empty buffer: content, unlike a cleared object.
  XBINOB emptied = objectOf("abc");
  EXPECT_TRUE(emptied.insert(0, nullptr));
  EXPECT_EQ(emptied.size(), 0);
  // Both sides hold an empty buffer, so they compare equal; a cleared object would not.
  EXPECT_TRUE(emptied == XBINOB());

  // Inserting an object's own bytes, and another object.
  XBINOB self = objectOf("xyz");
  // Inserting an object into itself must keep its bytes intact.
  EXPECT_TRUE(self.insert(self));
  EXPECT_EQ(contentOf(self), bytesOf("xyz"));
  XBINOB target;
  EXPECT_TRUE(target.insert(self));
  EXPECT_EQ(contentOf(target), bytesOf("xyz"));
  // Different data pointers show that insert copies the bytes rather than sharing the buffer.
  EXPECT_NE(target.data(), self.data());
}

TEST_F(XBinobTest, NegativeLengthMakesAnInvalidObjectWithoutContent) {
  XBINOB invalid(-1, nullptr);
  EXPECT_FALSE(invalid.isValid());
  // Exactly one error: the failed insert inside the constructor.
  EXPECT_EQ(invalid.getNErrors(), 1);
  EXPECT_EQ(invalid.getLastError(), "bad insert, negative input_size");
  EXPECT_EQ(invalid.size(), 0);
  // Two objects without content are equal whatever negative length built them, while a default
  // object, holding an empty buffer, is not.
  EXPECT_TRUE(invalid.isEqual(XBINOB(-5, nullptr)));
  EXPECT_FALSE(invalid.isEqual(XBINOB()));
}

TEST_F(XBinobTest, InvalidObjectExtractsOnlyTheMarkWithACaveat) {
  XBINOB invalid(-1, nullptr);
  EXPECT_EQ(invalid.extractBase64(), "!");
  EXPECT_EQ(invalid.getLastCaveat(), "extractBase64, not possible with invalid data");
  EXPECT_EQ(invalid.extractHex(), "!");
  EXPECT_EQ(invalid.getLastCaveat(), "extractHex, not possible with invalid data");
  // Extraction adds caveats only; the error count stays at the one from construction.
  EXPECT_EQ(invalid.getNCaveats(), 2);
  EXPECT_EQ(invalid.getNErrors(), 1);

  // Bytes held by an object that turned invalid are not handed out either.
  XBINOB spoiled = objectOf("secret");
  // setInvalid leaves the bytes in the object, which the following extractions must still
  // withhold.
  spoiled.setInvalid("broken");
  EXPECT_EQ(spoiled.extractBase64(), "!");
  EXPECT_EQ(spoiled.extractHex(), "!");
  int n = 5;
  unsigned char* bytes = nullptr;
  EXPECT_FALSE(spoiled.extract(&n, &bytes));
  // An invalid object reports n as -1 and leaves the byte pointer untouched at null.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(bytes, nullptr);

  // A caveat never throws, even with the error switch on.
  XERROR::useExceptions(true);
  EXPECT_NO_THROW(EXPECT_EQ(spoiled.extractBase64(), "!"));
}

TEST_F(XBinobTest, CopiesShareOneBufferUntilOneIsChanged) {
  XBINOB original = objectOf("abcdef");
  XBINOB copy(original);
  XBINOB assigned;
  assigned = original;
  // Equal data pointers mean the three objects hold one buffer.
  EXPECT_EQ(copy.data(), original.data());
  EXPECT_EQ(assigned.data(), original.data());

  // original is changed, so it takes a private copy first; copy and assigned keep sharing the old
  // bytes, as the later pointer check shows.
  EXPECT_TRUE(original.append(3, reinterpret_cast<const unsigned char*>("ghi")));
  EXPECT_EQ(contentOf(original), bytesOf("abcdefghi"));
  EXPECT_EQ(contentOf(copy), bytesOf("abcdef"));
  EXPECT_EQ(contentOf(assigned), bytesOf("abcdef"));
  EXPECT_EQ(copy.data(), assigned.data());

  // copy now takes its own buffer, which leaves assigned as the only holder of the original bytes.
  EXPECT_TRUE(copy.overwriteSegment(reinterpret_cast<const unsigned char*>("XY"), 1, 2));
  EXPECT_EQ(contentOf(copy), bytesOf("aXYdef"));
  EXPECT_EQ(contentOf(assigned), bytesOf("abcdef"));
  EXPECT_EQ(contentOf(original), bytesOf("abcdefghi"));

  // A private buffer is changed in place: no further copy.
  const unsigned char* before = copy.data();
  EXPECT_TRUE(copy.overwriteSegment(reinterpret_cast<const unsigned char*>("Z"), 0, 1));
  // An unchanged pointer shows no second copy was made once the buffer was private.
  EXPECT_EQ(copy.data(), before);
  EXPECT_EQ(contentOf(copy), bytesOf("ZXYdef"));
}

TEST_F(XBinobTest, OverwritingFromTheSharedBufferItselfWorks) {
  XBINOB original = objectOf("abcdef");
  XBINOB copy(original);
  // The source bytes lie inside the buffer that copy on write replaces; "defdef" shows bytes 3 to
  // 5 landed at 0 to 2 while the copy kept the old bytes.
  EXPECT_TRUE(original.overwriteSegment(original.data() + 3, 0, 3));
  EXPECT_EQ(contentOf(original), bytesOf("defdef"));
  EXPECT_EQ(contentOf(copy), bytesOf("abcdef"));
  // Overlapping segments of a private buffer.
  EXPECT_TRUE(copy.overwriteSegment(copy.data(), 1, 5));
  EXPECT_EQ(contentOf(copy), bytesOf("aabcde"));
}

TEST_F(XBinobTest, CopyingAnInvalidObjectGivesAnInvalidEmptyCopy) {
  XBINOB spoiled = objectOf("abc");
  spoiled.setInvalid("broken");
  XBINOB copy(spoiled);
  EXPECT_FALSE(copy.isValid());
  // One error only: the source's "broken" message is not carried to the copy.
  EXPECT_EQ(copy.getNErrors(), 1);
  EXPECT_EQ(copy.getLastError(), "copy of invalid object");
  EXPECT_EQ(copy.size(), 0);
  // Equality with an object built from a negative length shows the copy has no content at all.
  EXPECT_TRUE(copy == XBINOB(-1, nullptr));

  XBINOB target = objectOf("mine");
  target.setCaveat("kept");
  // Assigning an invalid object adds the error but keeps the target's own earlier caveat.
  target = spoiled;
  EXPECT_FALSE(target.isValid());
  EXPECT_EQ(target.getLastError(), "copy of invalid object");
  EXPECT_EQ(target.getLastCaveat(), "kept");
  EXPECT_EQ(target.size(), 0);
  EXPECT_TRUE(target == XBINOB(-1, nullptr));
}

TEST_F(XBinobTest, AssigningAValidObjectKeepsTheTargetsValidityAndMessages) {
  XBINOB target(-1, nullptr);
  target = objectOf("new");
  // The target stays invalid with its one error; assigning a valid object changes only the
  // content.
  EXPECT_FALSE(target.isValid());
  EXPECT_EQ(target.getNErrors(), 1);
  EXPECT_EQ(contentOf(target), bytesOf("new"));

  // Nothing at all happens between objects already sharing a buffer, even
  // when the source has meanwhile turned invalid.
  XBINOB a = objectOf("shared");
  XBINOB b(a);
  b.setInvalid("broken");
  // a and b already share a buffer, so this assignment leaves a valid and its bytes unchanged even
  // though b is invalid.
  a = b;
  EXPECT_TRUE(a.isValid());
  EXPECT_EQ(contentOf(a), bytesOf("shared"));
  XBINOB& alias = a;
  // Self-assignment through a reference must not drop the only reference to the buffer.
  a = alias;
  EXPECT_EQ(contentOf(a), bytesOf("shared"));
}

TEST_F(XBinobTest, ClearLeavesAValidObjectWithoutContent) {
  XBINOB object(-1, nullptr);
  object.setCaveat("noted");
  object.clear();
  EXPECT_TRUE(object.isValid());
  // clear removes every error and caveat, not only the content.
  EXPECT_EQ(object.getNErrors(), 0);
  EXPECT_EQ(object.getNCaveats(), 0);
  EXPECT_EQ(object.size(), 0);
  EXPECT_EQ(object.data(), nullptr);
  EXPECT_EQ(object.extractBase64(), "");
  EXPECT_EQ(object.extractHex(), "");
  // With no content there are no bytes to overwrite, so even position 0 is refused.
  EXPECT_FALSE(object.overwriteSegment(reinterpret_cast<const unsigned char*>("a"), 0, 1));
  // A cleared object has no content, while a default object holds an empty buffer, so they differ.
  EXPECT_FALSE(object == XBINOB());
  // Append still works on an object without content, which first receives an empty buffer.
  EXPECT_TRUE(object.append(3, reinterpret_cast<const unsigned char*>("abc")));
  EXPECT_EQ(contentOf(object), bytesOf("abc"));
}

TEST_F(XBinobTest, AcquireAdoptsTheBlockAndLeavesValidityAlone) {
  XBINOB object(-1, nullptr);
  unsigned char* block = static_cast<unsigned char*>(std::malloc(3));
  std::memcpy(block, "abc", 3);
  EXPECT_TRUE(object.acquire(3, block));
  // The same pointer shows the block was adopted, not copied.
  EXPECT_EQ(object.data(), block);
  EXPECT_EQ(contentOf(object), bytesOf("abc"));
  EXPECT_FALSE(object.isValid());

  object.setValid();
  // shared keeps the old block, so acquiring a new one must leave shared's bytes alone.
  XBINOB shared(object);
  unsigned char* other = static_cast<unsigned char*>(std::malloc(1));
  other[0] = 'z';
  EXPECT_TRUE(object.acquire(1, other));
  EXPECT_EQ(contentOf(object), bytesOf("z"));
  EXPECT_EQ(contentOf(shared), bytesOf("abc"));
}

TEST_F(XBinobTest, AcquireRefusesALengthThatDoesNotDescribeTheBlock) {
  XBINOB object = objectOf("keep");
  EXPECT_FALSE(object.acquire(-1, static_cast<unsigned char*>(std::malloc(4))));
  // Each refusal records its own message while the content stays "keep".
  EXPECT_EQ(object.getLastError(), "bad acquire, negative input_size");
  EXPECT_FALSE(object.acquire(4, nullptr));
  EXPECT_EQ(object.getLastError(), "bad acquire, positive size for NULL data");
  EXPECT_EQ(contentOf(object), bytesOf("keep"));
}

TEST_F(XBinobTest, AppendingAnObjectToItselfDoublesIt) {
  XBINOB object = objectOf("ab");
  // ASSERT stops the loop at the first failure; twelve doublings of 2 bytes give 2 << 12 = 8192
  // bytes.
  for (int round = 0; round < 12; ++round) ASSERT_TRUE(object.append(object));
  EXPECT_EQ(object.size(), 2 << 12);
  // Every even index must hold 'a' and every odd one 'b', so no round lost or shifted bytes.
  for (int i = 0; i < object.size(); i += 2) {
    ASSERT_EQ(object.data()[i], 'a');
    ASSERT_EQ(object.data()[i + 1], 'b');
  }

  // The byte form with the object's own bytes, private and shared.
  XBINOB bytes = objectOf("xyz");
  // The source pointer points into the object's own buffer, which the append grows.
  EXPECT_TRUE(bytes.append(bytes.size(), bytes.data()));
  EXPECT_EQ(contentOf(bytes), bytesOf("xyzxyz"));
  XBINOB copy(bytes);
  // copy shares the buffer, so this append takes a private copy first, and copy keeps six bytes.
  EXPECT_TRUE(bytes.append(copy));
  EXPECT_EQ(contentOf(bytes), bytesOf("xyzxyzxyzxyz"));
  EXPECT_EQ(contentOf(copy), bytesOf("xyzxyz"));
}

TEST_F(XBinobTest, AppendRefusesBadInputAndInvalidObjects) {
  XBINOB object = objectOf("abc");
  // Zero bytes are accepted and add nothing, whatever the pointer.
  EXPECT_TRUE(object.append(0, reinterpret_cast<const unsigned char*>("x")));
  EXPECT_TRUE(object.append(XBINOB()));
  // An object without content contributes no bytes, so the append succeeds and the target stays
  // valid.
  EXPECT_TRUE(object.append(XBINOB(-1, nullptr)));  // no bytes to add
  EXPECT_EQ(contentOf(object), bytesOf("abc"));
  EXPECT_TRUE(object.isValid());

  EXPECT_FALSE(object.append(-1, reinterpret_cast<const unsigned char*>("x")));
  EXPECT_EQ(object.getLastError(), "Invalid input data");
  // setValid between the two cases is needed because append on an invalid object is refused
  // without a message.
  object.setValid();
  EXPECT_FALSE(object.append(1, nullptr));
  EXPECT_EQ(object.getLastError(), "Invalid input data");
  EXPECT_EQ(object.getNErrors(), 2);

  // Invalid now: refused without a further message.
  EXPECT_FALSE(object.append(1, reinterpret_cast<const unsigned char*>("x")));
  EXPECT_FALSE(object.append(objectOf("x")));
  // The two refusals on the invalid object added no errors and no bytes.
  EXPECT_EQ(object.getNErrors(), 2);
  EXPECT_EQ(contentOf(object), bytesOf("abc"));
}

TEST_F(XBinobTest, BufferReferencesAndComparison) {
  XBV* buffer = new XBV();
  // A new buffer starts with one reference, held here by the test.
  EXPECT_EQ(buffer->getRefCount(), 1);
  EXPECT_EQ(XBV::acquire(buffer), buffer);
  EXPECT_EQ(buffer->getRefCount(), 2);
  XBV* second = buffer;
  XBV::relinquish(&second);
  EXPECT_EQ(second, nullptr);
  // relinquish dropped one of the two references, so the buffer lives on with one.
  EXPECT_EQ(buffer->getRefCount(), 1);
  EXPECT_EQ(XBV::acquire(nullptr), nullptr);
  XBV* none = nullptr;
  // Relinquishing a null pointer must do nothing.
  XBV::relinquish(&none);

  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_TRUE(buffer->append(3, abc));
  XBV copy(buffer);
  // The copying constructor makes an unshared buffer with its own byte storage.
  EXPECT_EQ(copy.getRefCount(), 1);
  EXPECT_NE(copy.data(), buffer->data());
  EXPECT_TRUE(XBV::equivalent(&copy, buffer));
  // Writing 'a' at position 2 gives "aba", which no longer matches "abc".
  EXPECT_TRUE(copy.overwriteSegment(abc, 2, 1));
  EXPECT_FALSE(XBV::equivalent(&copy, buffer));
  EXPECT_TRUE(XBV::equivalent(nullptr, nullptr));
  EXPECT_FALSE(XBV::equivalent(buffer, nullptr));
  XBV empty;
  // An empty buffer has no position 0, so the overwrite is refused.
  EXPECT_FALSE(empty.overwriteSegment(abc, 0, 1));
  EXPECT_FALSE(empty.append(-1, abc));
  EXPECT_FALSE(empty.append(1, nullptr));
  // Zero bytes are accepted on an empty buffer.
  EXPECT_TRUE(empty.append(0, abc));
  XBV::relinquish(&buffer);  // last reference: freed, as the leak check confirms
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(XBinobTest, GrowthPastTheIntRangeIsRefusedNotWrapped) {
  XBINOB object = objectOf("a");
  // The length alone must stop it: the bytes are never read.
  const unsigned char tiny[1] = {0};
  // 1 + INT_MAX does not fit in an int; tiny holds one byte, so reading INT_MAX from it would
  // fault, which shows the length check comes first.
  EXPECT_FALSE(object.append(INT_MAX, tiny));
  EXPECT_EQ(object.getLastError(), "append failure");
  EXPECT_EQ(contentOf(object), bytesOf("a"));

  XBV buffer;
  EXPECT_TRUE(buffer.append(1, tiny));
  EXPECT_FALSE(buffer.append(INT_MAX, tiny));
  EXPECT_EQ(buffer.size(), 1);
  // pos + n would overflow an int, yet the call must still be refused.
  EXPECT_FALSE(buffer.overwriteSegment(tiny, INT_MAX, INT_MAX));
}

TEST_F(XBinobTest, DoublingPastTheIntRangeIsRefused) {
  // A block just over half the int range, never touched, so that it costs
  // address space only.
  const int half = INT_MAX / 2 + 1;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(half) + 1));
  // Too little address space is not a failure of the code under test, so the test is skipped.
  if (block == nullptr) GTEST_SKIP() << "no address space for the large block";
  XBINOB object;
  ASSERT_TRUE(object.acquire(half, block));
  // copy shares the large buffer, so a copy on write would be needed if the append were not
  // refused first.
  XBINOB copy(object);
  EXPECT_FALSE(object.append(object));
  EXPECT_EQ(object.getLastError(), "append failure");
  EXPECT_EQ(object.size(), half);
  EXPECT_EQ(object.data(), block);  // refused before any copy on write
  // Appending a separate object holding the same buffer must be refused in the same way.
  EXPECT_FALSE(object.append(copy));
  EXPECT_EQ(object.size(), half);
}

TEST_F(XBinobTest, OverwriteSegmentRefusesQuietlyWhatDoesNotFit) {
  const unsigned char two[] = {'X', 'Y'};
  struct Case {
    const unsigned char* bytes;
    int pos;
    int n;
  } cases[] = {{two, -1, 1}, {nullptr, 0, 1}, {two, 0, 0},         {two, 0, -1},
               {two, 3, 2},  {two, 5, 1},     {two, INT_MAX, 2}, {two, 1, INT_MAX}};
  for (const auto& c : cases) {
    XBINOB object = objectOf("abcd");
    XBINOB copy(object);
    EXPECT_FALSE(object.overwriteSegment(c.bytes, c.pos, c.n)) << c.pos << " " << c.n;
    EXPECT_EQ(contentOf(object), bytesOf("abcd"));
    EXPECT_EQ(object.data(), copy.data());  // no copy on write either
    EXPECT_TRUE(object.isValid());
    // Refusals here record no error and keep the object valid, unlike insert.
    EXPECT_EQ(object.getNErrors(), 0);
  }
  XBINOB object = objectOf("abcd");
  // A segment from 2 to exactly the end at 4 is accepted, marking the upper boundary.
  EXPECT_TRUE(object.overwriteSegment(two, 2, 2));
  EXPECT_EQ(contentOf(object), bytesOf("abXY"));

  // An invalid object has its bytes written but answers false.
  object.setInvalid("broken");
  EXPECT_FALSE(object.overwriteSegment(two, 0, 1));
  EXPECT_EQ(contentOf(object), bytesOf("XbXY"));
}

TEST_F(XBinobTest, EqualityComparesContentNotValidityOrIdentity) {
  EXPECT_TRUE(objectOf("abc") == objectOf("abc"));
  EXPECT_TRUE(objectOf("abc") != objectOf("abd"));
  EXPECT_TRUE(objectOf("abc") != objectOf("ab"));
  EXPECT_TRUE(XBINOB() == XBINOB());
  // An object built from zero bytes holds an empty buffer, just like a default one.
  EXPECT_TRUE(XBINOB() == objectOf(""));

  // Null content against empty content.
  XBINOB cleared = objectOf("abc");
  cleared.clear();
  EXPECT_FALSE(cleared.isEqual(XBINOB()));
  EXPECT_FALSE(XBINOB().isEqual(cleared));
  XBINOB alsoCleared;
  alsoCleared.clear();
  // Two objects without content are equal to each other.
  EXPECT_TRUE(cleared.isEqual(alsoCleared));

  XBINOB spoiled = objectOf("abc");
  spoiled.setInvalid("broken");
  // An invalid object still compares equal by its bytes.
  EXPECT_TRUE(spoiled == objectOf("abc"));
}

TEST_F(XBinobTest, ExtractHandsOutAnIndependentCopy) {
  // The explicit length keeps the embedded null, so three bytes are stored.
  XBINOB object = objectOf(std::string("a\0b", 3));
  int n = 0;
  unsigned char* bytes = nullptr;
  ASSERT_TRUE(object.extract(&n, &bytes));
  ASSERT_EQ(n, 3);
  ASSERT_NE(bytes, object.data());
  EXPECT_EQ(Bytes(bytes, bytes + n), contentOf(object));
  bytes[0] = 'z';
  EXPECT_EQ(object.data()[0], 'a');
  // The block was malloc'd for the caller, so it is released with free.
  std::free(bytes);
  // A null length pointer is refused.
  EXPECT_FALSE(object.extract(nullptr, &bytes));
}

TEST_F(XBinobTest, MalformedBase64LeavesAnInvalidObjectWithoutContent) {
  // Among them texts whose decoding hands out a partial buffer.
  const char* texts[] = {"!", "QQ", "QUI", "QUJD=x", "QUI=x", "QQ==x", "QUJD QUJD", "=", "QQ\t=="};
  for (const char* text : texts) {
    XBINOB object = objectOf("old");
    EXPECT_FALSE(object.insertBase64(text)) << text;
    EXPECT_FALSE(object.isValid());
    // Exactly one error each, the wrapper's message; no content from a partial decode may remain.
    EXPECT_EQ(object.getNErrors(), 1);
    EXPECT_EQ(object.getLastError(), "insertBase64, internal failure in XENCODE::b64ToBin");
    EXPECT_EQ(object.size(), 0);
    EXPECT_TRUE(object == XBINOB(-1, nullptr)) << "content left behind for " << text;
  }
}

TEST_F(XBinobTest, DecodingInsertsStartFromAClearedObject) {
  XBINOB object(-1, nullptr);
  object.setCaveat("old");
  EXPECT_TRUE(object.insertBase64("QUJD"));
  EXPECT_TRUE(object.isValid());
  // The earlier error and caveat are gone because decoding starts from a cleared object.
  EXPECT_EQ(object.getNErrors() + object.getNCaveats(), 0);
  EXPECT_EQ(contentOf(object), bytesOf("ABC"));

  // CR LF line breaks between groups are skipped by the decoder.
  EXPECT_TRUE(object.insertBase64("QUJD\r\nREVG\r\n"));
  EXPECT_EQ(contentOf(object), bytesOf("ABCDEF"));

  // Empty text decodes to no bytes and counts as success.
  EXPECT_TRUE(object.insertBase64(""));
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(object.size(), 0);

  object.setInvalid("again");
  // Lowercase and uppercase digits are both read, while extractHex writes uppercase only.
  EXPECT_TRUE(object.insertHex("00ff7Fa0"));
  EXPECT_TRUE(object.isValid());
  EXPECT_EQ(contentOf(object), (Bytes{0x00, 0xFF, 0x7F, 0xA0}));
  EXPECT_EQ(object.extractHex(), "00FF7FA0");
}

TEST_F(XBinobTest, MalformedHexLeavesAnInvalidObjectWithoutContent) {
  XBINOB odd = objectOf("old");
  EXPECT_FALSE(odd.insertHex("ABC"));
  // An odd length adds the decoder's own message before the wrapper's, giving two errors.
  EXPECT_EQ(odd.getNErrors(), 2);
  EXPECT_EQ((*odd.getErrorsPtr())[0], "invalid length for Hex input");
  EXPECT_EQ(odd.getLastError(), "insertHex, internal failure in XENCODE::hexToBin");
  EXPECT_EQ(odd.size(), 0);

  // Non-hex characters, an embedded null byte kept by the explicit length, and a space are each
  // refused.
  const std::string texts[] = {"zz", "0g", std::string("0\0", 2), "12 4"};
  for (const auto& text : texts) {
    XBINOB object = objectOf("old");
    EXPECT_FALSE(object.insertHex(text));
    EXPECT_EQ(object.getNErrors(), 1);
    EXPECT_EQ(object.getLastError(), "insertHex, internal failure in XENCODE::hexToBin");
    EXPECT_TRUE(object == XBINOB(-1, nullptr));
  }
}

TEST_F(XBinobTest, ErrorsReachTheErrorBaseSwitchAndCallback) {
  // Static because the lambda captures nothing yet must record every call.
  static std::vector<std::string> seen;
  seen.clear();
  XERROR::setErrorCallBack([](std::string creator, std::string message) {
    seen.push_back(creator + ": " + message);
  });
  XBINOB source(-1, nullptr);
  XBINOB copy(source);
  // The first message comes from the failed construction, the second from copying the invalid
  // source.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "XBINOB: bad insert, negative input_size");
  EXPECT_EQ(seen[1], "XBINOB: copy of invalid object");

  XERROR::setErrorCallBack(nullptr);
  XERROR::useExceptions(true);
  try {
    // With exceptions on, the failing constructor throws a std::string prefixed with the creator
    // name.
    XBINOB invalid(-1, nullptr);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "XBINOB exception: bad insert, negative input_size");
  }
  XBINOB target = objectOf("abc");
  EXPECT_THROW(target.insertBase64("!"), std::string);
  // The throw happens after insertBase64 cleared the object, so the old bytes are already gone.
  EXPECT_EQ(target.size(), 0);
}

// ---- files -------------------------------------------------------------------

struct TempFile : TestTempFile {
  // Builds the base with the name "xbinob_test".
  TempFile() : TestTempFile("xbinob_test") {}
};

TEST_F(XBinobTest, FilesRoundTripAcrossTheReadersGrowthSteps) {
  // Sizes 0 and 1 plus lengths around 100000 and 200000 exercise reading across several growth
  // steps.
  for (size_t n : {size_t(0), size_t(1), size_t(99999), size_t(100000), size_t(200000), size_t(250001)}) {
    // The size serves as the seed, so each size gets a different payload.
    const Bytes payload = pseudoRandomBytes(n, static_cast<unsigned>(n));
    TempFile file;
    file.write(payload);
    FILE* in = std::fopen(file.path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    XBINOB object = objectOf("old");
    // The object starts with "old", so success must replace that content, not add to it.
    EXPECT_TRUE(object.insertFile(in)) << n;
    std::fclose(in);
    EXPECT_EQ(contentOf(object), payload) << n;

    TempFile copy;
    FILE* out = std::fopen(copy.path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(object.extractFile(out));
    // Buffered writes may only fail at close, so fclose's result is checked.
    ASSERT_EQ(std::fclose(out), 0);
    FILE* back = std::fopen(copy.path.c_str(), "rb");
    XBINOB reread;
    EXPECT_TRUE(reread.insertFile(back));
    std::fclose(back);
    // Reading the written file back must give the same content the object held.
    EXPECT_TRUE(reread == object) << n;
  }
}

TEST_F(XBinobTest, FileFailuresAreReportedNotPassedOffAsContent) {
  XBINOB object = objectOf("keep");
  EXPECT_FALSE(object.insertFile(nullptr));
  EXPECT_EQ(object.getLastError(), "insertFile, NULL file pointer");
  EXPECT_FALSE(object.extractFile(nullptr));

  // Reading a directory fails at the first read: no empty content.
  object.setValid();
  // fopen of a directory succeeds here, but reading it fails, which insertFile must report rather
  // than store as empty content.
  FILE* dir = std::fopen(std::filesystem::temp_directory_path().c_str(), "rb");
  ASSERT_NE(dir, nullptr);
  EXPECT_FALSE(object.insertFile(dir));
  std::fclose(dir);
  EXPECT_EQ(object.getLastError(), "insertFile, read error");
  EXPECT_EQ(contentOf(object), bytesOf("keep"));

  // A stream open for reading only refuses the write.
  TempFile file;
  file.write(Bytes());
  FILE* readOnly = std::fopen(file.path.c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  // A stream opened with "rb" cannot be written, so extractFile must report failure.
  EXPECT_FALSE(object.extractFile(readOnly));
  std::fclose(readOnly);
}

// ---- base64 and hexadecimal against the command-line tools ---------------------

std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  // A non-zero exit status yields a marker text that cannot match any expected output.
  if (pclose(pipe) != 0) return "<command failed: " + command + ">";
  return out;
}

std::vector<Bytes> encoderFixtures() {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  // Lengths 0 to 3 and 6 cover every padding case; 57 bytes encode to exactly 76 characters, one
  // full line, and 58 spill one character group onto a second line.
  return {Bytes(),          bytesOf("f"),           bytesOf("fo"),
          bytesOf("foo"),   bytesOf("foobar"),      Bytes{0, 0, 0, 0},
          all,              pseudoRandomBytes(57, 1), pseudoRandomBytes(58, 2),
          pseudoRandomBytes(1000, 3)};
}

TEST_F(XBinobTest, Base64MatchesTheBase64Tool) {
  for (const Bytes& fixture : encoderFixtures()) {
    TempFile file;
    file.write(fixture);
    // -w0 turns off line wrapping, matching extractBase64 with chunking off.
    const std::string expected = runCommand("base64 -w0 '" + file.path + "'");
    XBINOB object(static_cast<int>(fixture.size()), fixture.data());
    EXPECT_EQ(object.extractBase64(), expected) << fixture.size();

    // The tool's text, with its default line breaks, decodes back.
    XBINOB decoded;
    // Without -w the tool wraps its lines, so the decoder must skip the newlines.
    EXPECT_TRUE(decoded.insertBase64(runCommand("base64 '" + file.path + "'")));
    EXPECT_EQ(contentOf(decoded), fixture) << fixture.size();

    // And the tool decodes ours.
    TempFile text;
    text.write(bytesOf(object.extractBase64()));
    EXPECT_EQ(bytesOf(runCommand("base64 -d '" + text.path + "'")), fixture);
  }
}

// Chunking on wraps lines at 76 characters, checked against the tool with -w76.
TEST_F(XBinobTest, Base64LineBreaksFollowTheEncodersSwitch) {
  XENCODE::b64ChunkingSet(true);
  for (size_t n : {size_t(57), size_t(58), size_t(200)}) {
    const Bytes fixture = pseudoRandomBytes(n, 7);
    TempFile file;
    file.write(fixture);
    std::string expected = runCommand("base64 -w76 '" + file.path + "'");
    // The tool ends every text with a newline; ours has one only after a
    // full line.
    if (n % 57 != 0 && !expected.empty() && expected.back() == '\n') expected.pop_back();
    XBINOB object(static_cast<int>(n), fixture.data());
    EXPECT_EQ(object.extractBase64(), expected) << n;
  }
}

TEST_F(XBinobTest, HexMatchesTheXxdTool) {
  for (const Bytes& fixture : encoderFixtures()) {
    TempFile file;
    file.write(fixture);
    const std::string path = "'" + file.path + "'";
    // -u gives uppercase as extractHex does, and tr removes the line breaks that xxd -p inserts.
    const std::string upper = runCommand("xxd -p -u " + path + " | tr -d '\\n'");
    XBINOB object(static_cast<int>(fixture.size()), fixture.data());
    EXPECT_EQ(object.extractHex(), upper) << fixture.size();

    XBINOB decoded;
    // The tool's lowercase hex must decode back to the same bytes.
    EXPECT_TRUE(decoded.insertHex(runCommand("xxd -p " + path + " | tr -d '\\n'")));
    EXPECT_EQ(contentOf(decoded), fixture) << fixture.size();

    TempFile text;
    text.write(bytesOf(object.extractHex()));
    // xxd -r -p decodes our uppercase text back to the fixture.
    EXPECT_EQ(bytesOf(runCommand("xxd -r -p '" + text.path + "'")), fixture);
  }
}

}  // namespace
