// The transfer file functions: passwords, whole-file reading, standard names
// and signatures. tests/test_filenc.py derives the passwords and opens the
// containers independently.
#include "filenc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "kez_settings.h"
#include "rosetta.h"
#include "test_temp_dir.h"

namespace {

// Three calls must leave enc_prefix as exactly the two setting halves joined once, so a repeated
// call adds nothing.
TEST(FilerEnc, PrefixIsCompletedOnce) {
  for (int i = 0; i < 3; ++i) FILER_ENC::initEncPrefix();
  EXPECT_EQ(FILER_ENC::enc_prefix,
            std::string(KEZ_SETTINGS::kTransferPrefix1) + KEZ_SETTINGS::kTransferPrefix2);
  EXPECT_EQ(FILER_ENC::getAlgName(), "Kip/Stub1+RD32b");
}

// Example: twenty + "x" and twenty + "y" differ only at index 20 and get the same password, while
// a change at index 19 gives a different password.
TEST(FilerEnc, OnlyTheFirstTwentyCharactersOfANameCount) {
  const std::string twenty = "0123456789abcdefghij";
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"longer name, same first 20", twenty, twenty + "klmnop", true},
      {"21st character differs", twenty + "x", twenty + "y", true},
      {"20th character differs", twenty, twenty.substr(0, 19) + "J", false},
      {"short names", "a.dat", "b.dat", false},
      {"empty and short", "", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SECRET_TEXT a = FILER_ENC::getEncPW(c.a);
    EXPECT_EQ(a.size(), 64u);
    // find_first_not_of returns npos only when every character is an uppercase hex digit, so
    // lowercase output would fail.
    EXPECT_EQ(a.text().find_first_not_of("0123456789ABCDEF"), std::string::npos) << a.text();
    EXPECT_EQ(a == FILER_ENC::getEncPW(c.b), c.same);
  }
}

// The contents are an empty file, a file with embedded NULs (so the length must come from the
// file, not from strlen), and 200000 bytes in which i * 7 % 256 covers every byte value.
TEST(FilerEnc, LoadFileReadsWholeRegularFiles) {
  TestTempDir dir("filenc");
  std::string large;
  for (int i = 0; i < 200000; ++i) large += static_cast<char>(i * 7 % 256);
  const std::string withNuls("a\0b\0\0c", 6);
  for (const std::string& content : {std::string(), withNuls, large}) {
    dir.put("file", content);
    unsigned char* data = nullptr;
    long long length = 0;
    EXPECT_EQ(FILER_ENC::loadFile(dir.path("file"), &data, &length), "");
    // The ASSERT stops the case before data of a wrong length is compared.
    ASSERT_EQ(length, static_cast<long long>(content.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), content.size()), content);
    // The block loadFile hands out is freed with free, so it must come from the malloc family.
    free(data);
  }
}

TEST(FilerEnc, LoadFileRefusals) {
  TestTempDir dir("filenc");
  // A sparse file one byte longer than a binary object can hold: refused
  // from its size, before a byte is read.
  dir.put("huge", "");
  // INT_MAX is cast to off_t before adding one, so the sum, 2147483648, does not overflow int.
  ASSERT_EQ(truncate(dir.path("huge").c_str(), static_cast<off_t>(INT_MAX) + 1), 0);
  // A directory and /dev/zero both fail with "Failed to open", so loadFile refuses anything that
  // is not a regular file when it opens it.
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      {dir.path("missing"), "Failed to open"},
      {dir.dir, "Failed to open"},
      {"/dev/zero", "Failed to open"},
      // A regular file whose first read fails (EIO).
      {"/proc/self/mem", "Failed to read"},
      {dir.path("huge"), "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // data starts as a non-null sentinel that must never be freed, and length starts at 5. Each
    // refusal must overwrite them with null and -1.
    unsigned char* data = reinterpret_cast<unsigned char*>(&dir);
    long long length = 5;
    EXPECT_EQ(FILER_ENC::loadFile(c.path, &data, &length), c.text);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, -1);
  }
  long long length = 0;
  unsigned char* data = nullptr;
  // Both calls name the oversized file but get the pointer message, so the pointer check comes
  // before the size check.
  EXPECT_EQ(FILER_ENC::loadFile(dir.path("huge"), nullptr, &length),
            "Invalid/NULL pointer arguments");
  EXPECT_EQ(FILER_ENC::loadFile(dir.path("huge"), &data, nullptr),
            "Invalid/NULL pointer arguments");
}

// A name is file_id_pindex_partner_id_prename.extension. file_id must be above 0, pindex and
// partner_id may be 0 but not negative, and prename and extension may be empty. Neither may be "@"
// alone or contain '/'.
TEST(FilerEnc, StandardNames) {
  const std::string ids = "&i#file_id=3&i#pindex=0&i#partner_id=12";
  const std::string parts = "&s#prename=data&s#extension=csv";
  struct Case {
    const char* what;
    std::string text;
    const char* name;
  } cases[] = {
      {"every part", "[5" + ids + parts + "]", "3_0_12_data.csv"},
      {"members in another order",
       "[5&s#extension=csv&i#partner_id=12&s#prename=data&i#pindex=0&i#file_id=3]",
       "3_0_12_data.csv"},
      {"extra members", "[6&s#note=x" + ids + parts + "]", "3_0_12_data.csv"},
      {"largest numbers",
       "[5&i#file_id=2147483647&i#pindex=2147483647&i#partner_id=2147483647" + parts + "]",
       "2147483647_2147483647_2147483647_data.csv"},
      {"zero pindex and partner", "[5&i#file_id=1&i#pindex=0&i#partner_id=0" + parts + "]",
       "1_0_0_data.csv"},
      {"empty prename and extension", "[5" + ids + "&s#prename=&s#extension=]", "3_0_12_."},
      {"prename beginning with @", "[5" + ids + "&s#prename=%40x&s#extension=csv]",
       "3_0_12_@x.csv"},
      {"no pindex", "[4&i#file_id=3&i#partner_id=12" + parts + "]", ""},
      {"no file_id", "[4&i#pindex=0&i#partner_id=12" + parts + "]", ""},
      {"file_id 0", "[5&i#file_id=0&i#pindex=0&i#partner_id=12" + parts + "]", ""},
      {"negative pindex", "[5&i#file_id=3&i#pindex=-1&i#partner_id=12" + parts + "]", ""},
      {"negative partner", "[5&i#file_id=3&i#pindex=0&i#partner_id=-2" + parts + "]", ""},
      {"no prename", "[4" + ids + "&s#extension=csv]", ""},
      {"no extension", "[4" + ids + "&s#prename=data]", ""},
      {"prename @", "[5" + ids + "&s#prename=%40&s#extension=csv]", ""},
      {"extension @", "[5" + ids + "&s#prename=data&s#extension=%40]", ""},
      // The name stays one file in the folder it is written to.
      {"prename climbing out", "[5" + ids + "&s#prename=/../../etc/cron.d/x&s#extension=csv]",
       ""},
      {"extension with a folder", "[5" + ids + "&s#prename=data&s#extension=csv/x]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ROSETTA description(c.text);
    // The ASSERT shows that the text parsed, so an empty name below comes from constructName
    // refusing the description.
    ASSERT_TRUE(description.isValid()) << c.text;
    EXPECT_EQ(FILER_ENC::constructName(&description), c.name);
  }
  // The NUL is set after parsing, and a prename that contains one must be refused rather than cut
  // short.
  ROSETTA withNul("[5" + ids + parts + "]");
  withNul.setString("prename", std::string("da\0ta", 5));
  EXPECT_EQ(FILER_ENC::constructName(&withNul), "");
  EXPECT_EQ(FILER_ENC::constructName(nullptr), "");
}

// A description with the fourteen identifying members.
ROSETTA identified() {
  // The members mix int, lint and string setters, so the change loop below exercises all three
  // branches.
  ROSETTA d;
  d.setInt("file_id", 3);
  d.setInt("pindex", 0);
  d.setInt("partner_id", 12);
  d.setInt("nparts", 1);
  d.setLint("file_size", 5000);
  d.setString("file_md5", "0123456789abcdef0123456789abcdef");
  d.setInt("set_id", 7);
  d.setString("prename", "data");
  d.setString("extension", "csv");
  d.setLint("enc_size", 1234);
  d.setString("enc_md5", "fedcba9876543210fedcba9876543210");
  d.setString("enc_alg", "Kip/Stub1+RD32b");
  d.setLint("raw_size", 5000);
  d.setString("raw_md5", "00112233445566778899aabbccddeeff");
  return d;
}

TEST(FilerEnc, SignatureCoversTheIdentifyingMembers) {
  const ROSETTA base = identified();
  const std::string signature = FILER_ENC::getSignature(&base);
  // Python's hashlib over "#s:enc_alg=Kip/Stub1+RD32b#s:enc_md5=fedc...#l:enc_size=1234
  // #s:extension=csv#i:file_id=3#...#i:set_id=7#", the members in name order.
  EXPECT_EQ(signature, "MF5:735e50fea1a4294cebc38a885ec8d777");

  // A string, a flag and a nested tree, even one with its own file_id, are outside the signed
  // members and leave the signature unchanged.
  ROSETTA extended = base;
  extended.setString("note", "kept for the desk");
  extended.setFlag("checked");
  ROSETTA nested;
  nested.setInt("file_id", 99);
  extended.setRosetta("history", &nested);
  EXPECT_EQ(FILER_ENC::getSignature(&extended), signature);

  // Each member is altered in turn: strings get "0" appended, ints and lints grow by 1. The else
  // branch treats every other member as a lint, which holds because identified() uses only these
  // three kinds.
  for (int i = 0; i < base.count(); ++i) {
    const std::string& name = base.getName(i);
    SCOPED_TRACE(name);
    ROSETTA changed = base;
    if (changed.isString(name)) {
      changed.setString(name, changed.getString(name) + "0");
    } else if (changed.isInt(name)) {
      changed.setInt(name, changed.getInt(name) + 1);
    } else {
      changed.setLint(name, changed.getLint(name) + 1);
    }
    EXPECT_NE(FILER_ENC::getSignature(&changed), signature);
  }
  // A count of 14 shows that the loop covered every member and that base holds no extras.
  EXPECT_EQ(base.count(), 14);

  ROSETTA invalid = base;
  try {
    invalid.getInt("missing");  // a reported miss leaves the tree invalid
  } catch (const std::string&) {
  }
  // The ASSERT confirms the invalid state the next check depends on; both an invalid tree and null
  // give an empty signature.
  ASSERT_FALSE(invalid.isValid());
  EXPECT_EQ(FILER_ENC::getSignature(&invalid), "");
  EXPECT_EQ(FILER_ENC::getSignature(nullptr), "");
}

}  // namespace
