#include "secret_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "test_watched_heap.h"

namespace {

// Whether the n bytes at p are all zero: a wiped block.
bool allZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(SecretText, WipeOverwritesTheWholeBlockOfAString) {
  // A long text, then a short one in the same block: its tail still holds
  // the end of the long one until the block is wiped.
  for (const std::string& first : {std::string("0123456789"), std::string(200, 'k')}) {
    std::string text = first;
    text.assign("ab");
    const char* block = text.data();
    const size_t capacity = text.capacity();
    SECRET_TEXT::wipe(&text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), block) << "the block is kept, so the test reads what was wiped";
    EXPECT_TRUE(allZero(block, capacity));
  }
}

TEST(SecretText, AdoptTakesTheBytesAndWipesTheOriginal) {
  std::string derived(64, 'f');
  const char* block = derived.data();
  const SECRET_TEXT secret = SECRET_TEXT::adopt(&derived);
  EXPECT_EQ(secret.text(), std::string(64, 'f'));
  EXPECT_TRUE(derived.empty());
  EXPECT_TRUE(allZero(block, 64));
}

TEST(SecretText, ValuesSurviveEveryChange) {
  SECRET_TEXT secret("0123456789abcdef", 16);
  SECRET_TEXT copy(secret);
  EXPECT_EQ(copy, secret);
  copy.append(std::string(100, 'x'));  // grows into a new block
  EXPECT_EQ(copy.text(), "0123456789abcdef" + std::string(100, 'x'));
  copy.assign("short");
  EXPECT_EQ(copy.text(), "short");
  EXPECT_EQ(secret.prefix(4).text(), "0123");
  EXPECT_EQ(secret.prefix(99).text(), secret.text());
  copy = secret;
  EXPECT_EQ(copy.text(), secret.text());
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(std::string(secret.c_str()), "0123456789abcdef");
}

TEST(SecretText, AMoveLeavesNothingInTheObjectMovedFrom) {
  // Short texts live inside the object, long ones in a block of their own.
  for (size_t length : {size_t{10}, size_t{64}}) {
    SECRET_TEXT source(std::string(length, '7'));
    const char* block = source.data();
    SECRET_TEXT moved(std::move(source));
    EXPECT_EQ(moved.text(), std::string(length, '7'));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
    EXPECT_TRUE(allZero(block, length));

    SECRET_TEXT target("old", 3);
    SECRET_TEXT other(std::string(length, '8'));
    const char* otherBlock = other.data();
    target = std::move(other);
    EXPECT_EQ(target.text(), std::string(length, '8'));
    EXPECT_TRUE(allZero(otherBlock, length));
  }
}

TEST(SecretText, NoWayOfMakingOneLeavesTheSecretInAFreedBlock) {
  // Longer than a string holds inside itself: every copy is a block.
  const char kSecret[] = "6b3f0e9a2c8d4f1b7e5a9c3d00112233";
  const size_t length = std::strlen(kSecret);
  const std::string text(kSecret);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"from a C text", [&] { SECRET_TEXT secret(kSecret); }},
      {"from bytes", [&] { SECRET_TEXT secret(kSecret, length); }},
      {"from a string", [&] { SECRET_TEXT secret(text); }},
      {"a copy", [&] {
         SECRET_TEXT secret(text);
         SECRET_TEXT copy(secret);
       }},
      {"a move", [&] {
         SECRET_TEXT secret(text);
         SECRET_TEXT moved(std::move(secret));
       }},
      {"a prefix", [&] { SECRET_TEXT(text).prefix(length - 1); }},
      {"grown by appending", [&] {
         SECRET_TEXT secret(text);
         secret.append(std::string(100, 'x'));
       }},
  };
  for (const Case& c : cases) {
    watched_heap::Watch watch(kSecret, length - 1);
    c.make();
    EXPECT_EQ(watch.freedHolding(), 0u) << c.what;
  }
}

}  // namespace
