// The format registry: the order of the built-in formats, registration of
// further formats, lookup without regard to case, and the factories.
#include <gtest/gtest.h>

#include <algorithm>

#include "kez2base.h"
#include "kez2base_testing.h"

using kez2test::TestConverter;

namespace {

// The formats of the program, in the order its format list shows them.
const std::vector<std::pair<std::string, std::string>> kProgramFormats = {
    {"csv", "Basic comma-separated-variable output, double-quoted"},
    {"docs", "HTML describing dataset contents and properties"},
    {"sas", "Suitable for SAS statistical analysis package"},
    {"stata", "Suitable for Stata statistical analysis package"},
    {"r", "Tab-separated output, suitable for importing into R"},
    {"lims", "Special-purpose format for KEZ-LIMS use"},
    {"bulk", "Bulk datafile identifiers"},
    {"txt", "Basic tab-separated-variable output"},
};

// Returns a new TestConverter that the caller must delete.
KEZ2BASE* makeTestConverter() { return new TestConverter; }
// Throws a type other than the std::string used by the registry, to show that createConverter
// catches any exception.
KEZ2BASE* throwingFactory() { throw std::runtime_error("cannot make one"); }

// Returns the index in the current list, or the list's size when the name is absent.
size_t positionOf(const std::string& name) {
  std::vector<std::string> names = KEZ2BASE::listFormats();
  return std::find(names.begin(), names.end(), name) - names.begin();
}

TEST(Kez2Registry, BuiltInFormatsComeFirstInTheProgramsOrder) {
  const std::vector<KEZ2BASE::FormatEntry>& table = KEZ2BASE::builtinFormats();
  std::vector<std::string> names = KEZ2BASE::listFormats();
  ASSERT_GE(names.size(), table.size());
  size_t next = 0;  // the table is a subsequence of the program's list
  for (size_t i = 0; i < table.size(); ++i) {
    while (next < kProgramFormats.size() && kProgramFormats[next].first != table[i].name) ++next;
    ASSERT_LT(next, kProgramFormats.size()) << table[i].name << " is out of order or unknown";
    EXPECT_EQ(table[i].description, kProgramFormats[next].second);
    EXPECT_EQ(names[i], table[i].name);
    EXPECT_EQ(KEZ2BASE::getDescription(table[i].name), kProgramFormats[next].second);
    ASSERT_NE(table[i].registration, nullptr);
    // Each built-in stores its one-based position, so the first stores 1.
    EXPECT_EQ(*table[i].registration, static_cast<int>(i) + 1);
    EXPECT_NE(table[i].factory, nullptr);
  }
}

// Run alone (as CTest runs each test), this is the process's first use of
// the registry: the built-in formats still come first.
TEST(Kez2Registry, AFormatRegisteredFirstStillFollowsTheBuiltInOnes) {
  int count = KEZ2BASE::addFactory("registered_first", "test", makeTestConverter);
  const std::vector<KEZ2BASE::FormatEntry>& table = KEZ2BASE::builtinFormats();
  std::vector<std::string> names = KEZ2BASE::listFormats();
  // A count above the built-in table's size shows that the built-ins were registered before this
  // first addFactory call added its own entry.
  ASSERT_GT(count, static_cast<int>(table.size()));
  EXPECT_EQ(names[count - 1], "registered_first");
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(names[i], table[i].name);
}

TEST(Kez2Registry, FormatsAreListedInRegistrationOrderInLowerCase) {
  // The registry is shared by every test in the process, so each test uses its own names and
  // measures from the size it finds.
  size_t before = KEZ2BASE::listFormats().size();
  EXPECT_EQ(KEZ2BASE::addFactory("Zeta_Order", "last letter first", makeTestConverter),
            static_cast<int>(before) + 1);
  EXPECT_EQ(KEZ2BASE::addFactory("alpha_order", "first letter last", makeTestConverter),
            static_cast<int>(before) + 2);
  std::vector<std::string> names = KEZ2BASE::listFormats();
  ASSERT_EQ(names.size(), before + 2);
  EXPECT_EQ(names[before], "zeta_order");
  EXPECT_EQ(names[before + 1], "alpha_order");
  // The description is stored as given; only the name is lowered.
  EXPECT_EQ(KEZ2BASE::getFactories()[before].description, "last letter first");
}

TEST(Kez2Registry, RegisterFormatsStoresEachCountInTheFormatsRegistration) {
  static int firstRegistration = 0;
  static int secondRegistration = 0;
  size_t before = KEZ2BASE::listFormats().size();
  std::vector<KEZ2BASE::FormatEntry> table = {
      {"table_one", "one", makeTestConverter, &firstRegistration},
      {"table_two", "two", makeTestConverter, &secondRegistration},
  };
  // With before = 8, the two entries get 9 and 10, and the last count is returned.
  EXPECT_EQ(KEZ2BASE::registerFormats(table), static_cast<int>(before) + 2);
  EXPECT_EQ(firstRegistration, static_cast<int>(before) + 1);
  EXPECT_EQ(secondRegistration, static_cast<int>(before) + 2);
  // Table entries go in next to each other, in table order.
  EXPECT_EQ(positionOf("table_one") + 1, positionOf("table_two"));
}

TEST(Kez2Registry, ADuplicateNameInAnyCaseIsRefused) {
  KEZ2BASE::addFactory("dup_format", "original", makeTestConverter);
  size_t before = KEZ2BASE::listFormats().size();
  // The registry throws a std::string, so only that type is caught; any other type would end the
  // test as an uncaught exception.
  try {
    KEZ2BASE::addFactory("DUP_Format", "copy", makeTestConverter);
    FAIL() << "a duplicate was registered";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Format \"dup_format\" multiply registered.");
  }
  // A refused duplicate neither grows the list nor replaces the first entry's description.
  EXPECT_EQ(KEZ2BASE::listFormats().size(), before);
  EXPECT_EQ(KEZ2BASE::getDescription("dup_format"), "original");
}

TEST(Kez2Registry, LookupIgnoresCase) {
  KEZ2BASE::addFactory("MixedCase", "mixed", makeTestConverter);
  // The exact function registered comes back, whatever the case of the name asked for.
  EXPECT_EQ(KEZ2BASE::getFactoryMethod("MIXEDCASE"), &makeTestConverter);
  EXPECT_EQ(KEZ2BASE::getFactoryMethod("mixedcase"), &makeTestConverter);
  EXPECT_EQ(KEZ2BASE::getDescription("mixedCASE"), "mixed");
  // Same length and bytes: a prefix or a longer name is another format.
  EXPECT_EQ(KEZ2BASE::getFactoryMethod("mixedcas"), nullptr);
  EXPECT_EQ(KEZ2BASE::getFactoryMethod("mixedcase "), nullptr);
}

TEST(Kez2Registry, UnknownFormats) {
  EXPECT_EQ(KEZ2BASE::getFactoryMethod("xls"), nullptr);
  EXPECT_EQ(KEZ2BASE::createConverter("xls"), nullptr);
  EXPECT_EQ(KEZ2BASE::getDescription("xls"), "UNKNOWN");
}

TEST(Kez2Registry, CreateConverterCallsTheFactory) {
  KEZ2BASE::addFactory("made_here", "test", makeTestConverter);
  KEZ2BASE* converter = KEZ2BASE::createConverter("Made_Here");
  ASSERT_NE(converter, nullptr);
  EXPECT_NE(dynamic_cast<TestConverter*>(converter), nullptr);
  // The test expects KEZ2BASE::main to point at the converter just made.
  EXPECT_EQ(KEZ2BASE::main, converter);
  delete converter;
}

TEST(Kez2Registry, AFactoryThatThrowsGivesNoConverter) {
  KEZ2BASE::addFactory("throws_format", "test", throwingFactory);
  // The factory throws before making anything, so there is nothing to delete.
  EXPECT_EQ(KEZ2BASE::createConverter("throws_format"), nullptr);
}

}  // namespace
