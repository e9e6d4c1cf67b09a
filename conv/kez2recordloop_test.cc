#include "kez2recordloop.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kez2base_testing.h"
#include "kez2writer_testing.h"
#include "rosebase.h"
#include "rosetta.h"

using kez2test::TestColumn;

namespace {

class Kez2RecordLoopTest : public kez2test::ScratchDirTest {
 protected:
  // A converter that has read the header of a dataset of three records;
  // the second column is not selected.
  void SetUp() override {
    ScratchDirTest::SetUp();
    kez2test::writeFile(path("data.tab"),
                        kez2test::datasetText({{"eid", 11}, {"2-0.0", 11}, {"3-0.0", 41}},
                                              {"[2&i#c0=1&s#c2=a]", "[1&i#c1=7]",
                                               "[3&s#c2=c&i#c1=8&i#c0=3]"}));
    converter_.setFieldSingle(3);
    ASSERT_TRUE(converter_.openInput(path("data.tab")));
    testing::internal::CaptureStdout();
    std::string rejected = converter_.initHead();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rejected, "");
    ASSERT_EQ(converter_.getColumns().size(), 2u);
  }

  kez2test::TestConverter converter_;
};

TEST_F(Kez2RecordLoopTest, PlacesEachRecordByTheSelectedColumnsAndCountsIt) {
  std::vector<std::string> seen;
  int used = Kez2RecordLoop(converter_).run([&](const ROSETTA& record, const Kez2RecordText& placed) {
    std::string line;
    for (size_t i = 0; i < 2; ++i) {
      const ROSE_BASE* member = placed.member(i);
      EXPECT_EQ(member, record.pointerRoseBase(converter_.getColumns()[i].key));
      line += member == nullptr ? "-" : member->getString();
    }
    seen.push_back(line);
    return true;
  });
  EXPECT_EQ(used, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"1a", "--", "3c"}));
  EXPECT_EQ(converter_.getNDataRead(), 3);
}

// A callback that ends the pass is not given another record, and one that
// throws has its record deleted (the sanitizer build finds a leak).
TEST_F(Kez2RecordLoopTest, StopsWhenAskedAndDeletesARecordWhoseUseThrows) {
  Kez2RecordLoop loop(converter_);
  EXPECT_EQ(loop.run([](const ROSETTA&, const Kez2RecordText&) { return false; }), 1);
  EXPECT_THROW(loop.run([](const ROSETTA&, const Kez2RecordText&) -> bool {
                 throw std::runtime_error("writing failed");
               }),
               std::runtime_error);
  EXPECT_EQ(converter_.getNDataRead(), 1);
  // The pass goes on with the record after the one that threw.
  int left = loop.run([](const ROSETTA& record, const Kez2RecordText&) {
    EXPECT_EQ(record.getInt("c0"), 3);
    return true;
  });
  EXPECT_EQ(left, 1);
}

}  // namespace
