// The saved tree of the black-box transcripts is writer output: it must stay byte for byte
// what the writer makes of its source game. CORVANE_WRITE_FIXTURES=1 rewrites it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "savedtree/saved_tree_fixtures.h"

namespace saved_tree_test {
namespace {

std::string FixturePath() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../cli/fixtures/river_v10.rk7";
}

// A river spot: Ah Kd 7c 4s 9h, pot 100, both ranges the pairs and broadways from ten up.
std::vector<uint8_t> MakeRiverFixture() {
  BuildSource(Root::kRiver, /*level=*/0, /*otherRules=*/false, /*version=*/10);
  gTreeInfoLines = {"#river spot for the load_tree transcript", "pot 100"};
  FillSource(10);
  return WriteSavedTree(SaveOptions{10, 0});
}

TEST(SavedTreeGoldenTest, TheTranscriptFixtureIsWriterOutput) {
  const std::vector<uint8_t> bytes = MakeRiverFixture();
  FreeTree();
  tree_test::ResetModel();
  if (const char* write = std::getenv("CORVANE_WRITE_FIXTURES");
      write != nullptr && std::string(write) == "1") {
    std::ofstream out(FixturePath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ifstream in(FixturePath(), std::ios::binary);
  ASSERT_TRUE(in.good()) << FixturePath();
  const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, bytes);
  // And it loads.
  EXPECT_EQ(LoadBytes(stored), "");
  FreeTree();
  tree_test::ResetModel();
}

}  // namespace
}  // namespace saved_tree_test
