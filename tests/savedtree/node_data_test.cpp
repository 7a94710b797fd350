/*
 * Tests the readers for strategy rows and split records, and the progress lines printed while a
 * saved tree loads. Strategy rows come from a decompressor that hands out fixed rows. Split
 * records are built byte by byte in each version's layout and read through a reader set to that
 * version. The progress test writes a real tree, then loads it whole and cut short, and parses the
 * printed percentages. LoadProgressTest resets notifications, the tree and the model after each
 * test, so global state does not carry into the next test.
 */
#include "savedtree/node_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "savedtree/bytes_file.h"
#include "savedtree/saved_tree_fixtures.h"
#include "storage/storage_test_support.h"
#include "storage/storage_unit.h"

namespace saved_tree_test {
namespace {

// Hands out the rows it was given, in order.
class ListedRows : public SaveDecompressor {
 public:
  explicit ListedRows(std::vector<std::vector<uint16_t>> rows) : rows_(std::move(rows)) {}
  // Any call fails the test, so a strategy read that takes the int path is caught.
  void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) override { ADD_FAILURE(); }
  void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) override {
    // A failed ASSERT returns from this method, so a reader asking for more rows than given, or
    // for a row of another length, stops here.
    ASSERT_LT(next_, rows_.size());
    ASSERT_EQ(static_cast<int32_t>(rows_[next_].size()), count);
    std::copy(rows_[next_].begin(), rows_[next_].end(), out);
    ++next_;
  }

 private:
  std::vector<std::vector<uint16_t>> rows_;
  // Index of the next row in rows_ to hand out.
  size_t next_ = 0;
};

// Each refused read is checked by the error text this returns.
std::string ErrorOfRead(const std::function<void()>& read) { return ErrorOf("load_tree", read); }

TEST(NodeDataTest, TheLastActionTakesWhatIsLeftOfAThousandNeverBelowZero) {
  const int32_t hands[] = {3, 2};
  ActionNode node;
  node.children = {1, 2, 3};
  node.regretStorage = std::make_unique<TurnStorage>(3, hands);
  node.regretStorage->Allocate();
  // Turn unit 1: hand 0 stores 250 and 600, hand 1 stores 700 and 600.
  ListedRows rows({{250, 700}, {600, 600}});
  // Only two rows are supplied for three children; the third row is derived as 1000 minus the
  // others per hand: 1000-250-600=150 and 1000-700-600=-300, clamped to 0.
  ReadNodeStrategy(node, rows, 1);
  const auto& unit = static_cast<TurnStorage&>(*node.regretStorage).Unit(1);
  EXPECT_EQ(ValuesOf(unit.Row(0)), (std::vector<float>{250, 700}));
  EXPECT_EQ(ValuesOf(unit.Row(1)), (std::vector<float>{600, 600}));
  EXPECT_EQ(ValuesOf(unit.Row(2)), (std::vector<float>{150, 0}));
  // Read back as shares, the rows give the saved per-mille values.
  HandArray shares[3];
  const float defaults[3] = {0, 0, 0};
  node.regretStorage->GetStrategy(shares, 1, -1, defaults);
  // 150 per mille reads back as 0.15.
  EXPECT_FLOAT_EQ(shares[2].data[0], 0.15f);
  // A share above 1000 is no share.
  ListedRows tooLarge({{1001, 0}, {0, 0}});
  // 1001 exceeds the per-mille total, so the read is refused.
  EXPECT_EQ(ErrorOfRead([&] { ReadNodeStrategy(node, tooLarge, 1); }), "ERROR: load_tree invalid file\n");
}

TEST(NodeDataTest, SplitRecordsInTheLayoutOfEachVersion) {
  // Below version 2: doubles; 2 and 3: floats; both for all six arrays.
  StoredBytes v1;
  // Array a holds a+0.5 and -a-0.25, e.g. array 1 holds 1.5 and -1.25.
  for (int a = 0; a < 6; ++a) v1.Put<int32_t>(2).Put<double>(a + 0.5).Put<double>(-a - 0.25);
  // The high and low bits are set so the whole 64-bit split value is checked.
  v1.Put<uint8_t>(1).Put<uint64_t>(0x8000000000000001ull);
  StoredBytes v3;
  for (int a = 0; a < 6; ++a) {
    if (a == 3) {
      v3.Put<int32_t>(0);  // an array left empty
    } else {
      v3.Put<int32_t>(2).Put<float>(a).Put<float>(-a);
    }
  }
  v3.Put<uint8_t>(0).Put<uint64_t>(0);
  // Version 4 on: the reach of OOP in 1/150 units, the IP reach left out.
  StoredBytes v4;
  // Flags for reach 0 and reach 1 come first; since reach 1 is flagged missing, only one array of
  // two int16 values follows.
  v4.Put<uint8_t>(0)
      .Put<uint8_t>(1)
      .Put<int32_t>(2)
      .Put<int16_t>(150)
      .Put<int16_t>(3)
      .Put<uint8_t>(0)
      .Put<uint64_t>(5);

  {
    BytesFile file(v1.bytes(), 1);
    SplitRecord record;
    ReadSplitRecord(record, file.reader, 2);
    // Reach below 0 reads as 0; values keep their sign.
    EXPECT_EQ(ValuesOf(record.arrays[1]), (std::vector<float>{1.5f, 0.0f}));
    EXPECT_EQ(ValuesOf(record.arrays[4]), (std::vector<float>{4.5f, -4.25f}));
    EXPECT_EQ(record.splitState, 1);
    EXPECT_EQ(record.splitValue, 0x8000000000000001ull);
    // Zero bytes left shows the record used exactly its layout's bytes.
    EXPECT_EQ(file.reader.BytesLeft(), 0u);
  }
  {
    BytesFile file(v3.bytes(), 3);
    SplitRecord record;
    ReadSplitRecord(record, file.reader, 2);
    EXPECT_EQ(ValuesOf(record.arrays[1]), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(ValuesOf(record.arrays[5]), (std::vector<float>{5.0f, -5.0f}));
    EXPECT_EQ(record.arrays[3].count, 0);
    EXPECT_EQ(file.reader.BytesLeft(), 0u);
  }
  {
    SplitRecord record;
    BytesFile file(v4.bytes(), 4);
    ReadSplitRecord(record, file.reader, 2);
    EXPECT_EQ(record.reach0Missing, 0);
    EXPECT_EQ(record.reach1Missing, 1);
    EXPECT_EQ(ValuesOf(record.arrays[0]),
              (std::vector<float>{1.0f, static_cast<float>(3 * 0.006666666666666667)}));
    EXPECT_EQ(record.arrays[1].count, 0);
    EXPECT_EQ(record.splitValue, 5u);
  }
  {
    // 16-bit reach below 0 reads as 0 too.
    StoredBytes negativeReach;
    negativeReach.Put<uint8_t>(0).Put<uint8_t>(1).Put<int32_t>(2).Put<int16_t>(-1).Put<int16_t>(150);
    negativeReach.Put<uint8_t>(0).Put<uint64_t>(0);
    // Version 10 still reads the version-4 layout.
    BytesFile file(negativeReach.bytes(), 10);
    SplitRecord record;
    ReadSplitRecord(record, file.reader, 2);
    // -1 clamps to 0 and 150 gives 1.0.
    EXPECT_EQ(ValuesOf(record.arrays[0]), (std::vector<float>{0.0f, 1.0f}));
  }
  // A count that is neither 0 nor the board's hand count, and reach or values that are not
  // finite, are refused.
  StoredBytes wrongCount;
  wrongCount.Put<int32_t>(3);
  StoredBytes hugeDouble;
  hugeDouble.Put<int32_t>(1).Put<double>(1e300);
  StoredBytes minusInfiniteReach;
  minusInfiniteReach.Put<int32_t>(1).Put<float>(-HUGE_VALF);
  const struct {
    const StoredBytes& bytes;
    int32_t version;
  } refused[] = {{wrongCount, 3}, {hugeDouble, 1}, {minusInfiniteReach, 3}};
  for (const auto& r : refused) {
    BytesFile file(r.bytes.bytes(), r.version);
    SplitRecord record;
    EXPECT_EQ(ErrorOfRead([&] { ReadSplitRecord(record, file.reader, 2); }),
              "ERROR: load_tree invalid file\n");
  }
}

class LoadProgressTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clears the globals the test set, so later tests start with notifications off and no tree.
    gUiNotifications = 0;
    FreeTree();
    tree_test::ResetModel();
  }
};

// Every percentage once, rising to 100, with UI notifications on; nothing with them off. An
// error inside the node data still closes with 100.
TEST_F(LoadProgressTest, ProgressLinesOfTheNodeLoop) {
  BuildSource(Root::kRiver);
  FillSource(10);
  const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
  const size_t nodes = gGameTree->nodes.size();
  for (bool truncated : {false, true}) {
    gUiNotifications = 1;
    testing::internal::CaptureStdout();
    // Dropping the last byte makes the load fail inside the node data.
    const std::vector<uint8_t> file(bytes.begin(), bytes.end() - (truncated ? 1 : 0));
    LoadBytes(file);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<int> values;
    // The integer starts 10 characters after each match, the length of "#progress ".
    for (size_t at = out.find("#progress "); at != std::string::npos; at = out.find("#progress ", at + 1)) {
      values.push_back(std::stoi(out.substr(at + 10)));
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
    if (!truncated) {
      // The first line comes after the first node, e.g. 40 nodes give 100/40, truncated to 2.
      EXPECT_EQ(values.front(), static_cast<int>(100.0 / nodes));
    }
  }
  gUiNotifications = 0;
  testing::internal::CaptureStdout();
  // With notifications off, an intact load returns an empty string and prints no progress lines.
  EXPECT_EQ(LoadBytes(bytes), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("#progress"), std::string::npos);
}

}  // namespace
}  // namespace saved_tree_test
