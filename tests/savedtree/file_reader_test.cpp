#include "savedtree/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "savedtree/saved_tree_fixtures.h"
#include "shell/command_handlers.h"

namespace saved_tree_test {
namespace {

std::string TempPath(const char* name) {
  return testing::TempDir() + "file_reader_test_" + std::to_string(getpid()) + "_" + name;
}

TEST(FileReaderTest, ReadsExactlyAndReportsShortReadsWithTheErrorNumber) {
  const std::string path = TempPath("bytes");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite("abcdef", 1, 6, out);
  std::fclose(out);

  FileReader reader(path.c_str());
  EXPECT_EQ(reader.FormatVersion(), -1);
  ASSERT_TRUE(reader.IsRegularFile());
  char buffer[8] = {};
  reader.Read(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(reader.BytesRead(), 4);
  EXPECT_EQ(reader.BytesLeft(), 2u);
  // An error number left from before is no cause of a plain end of file.
  errno = EINVAL;
  try {
    reader.Read(buffer, 3);
    ADD_FAILURE() << "read past the end";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Text(), "can't read from file (errno 0)");
  }
  reader.Read(buffer, 2);
  reader.Read(buffer, 0);  // nothing at the very end
  EXPECT_EQ(reader.BytesRead(), 6);
  std::remove(path.c_str());
}

TEST(FileReaderTest, AMissingPathCannotBeOpened) {
  try {
    FileReader reader(TempPath("missing").c_str());
    ADD_FAILURE() << "opened a missing file";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Text(), "can't open file (errno 2)");
  }
}

class LoadTreeCommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeTree();
    tree_test::ResetModel();
  }
};

// Paths that are no saved tree answer their error and leave the open tree alone; a FIFO
// without a writer and /dev/zero neither block nor run forever.
TEST_F(LoadTreeCommandTest, PathsThatAreNoSavedTree) {
  const std::string fifo = TempPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = TempPath("missing");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "ERROR: load_tree can't open file (errno 2)\n"},
      {testing::TempDir(), "ERROR: load_tree invalid file\n"},
      {fifo, "ERROR: load_tree invalid file\n"},
      {"/dev/zero", "ERROR: load_tree invalid file\n"},
  };
  BuildSource(Root::kRiver);
  gTreeInfoLines = {"kept"};
  const ProcessState before = CaptureState();
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(CmdLoadTree, {"load_tree", c.path}), c.error) << c.path;
    EXPECT_EQ(CaptureState(), before) << c.path;
  }
  std::remove(fifo.c_str());
}

// A saved tree on disk loads through the command and answers the ok reply.
TEST_F(LoadTreeCommandTest, ASavedTreeOnDiskLoads) {
  BuildSource(Root::kTurn);
  FillSource(10);
  const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
  const std::string path = TempPath("tree");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  FreeTree();
  EXPECT_EQ(ErrorOf(CmdLoadTree, {"load_tree", path}), "");
  EXPECT_EQ(TakeOutput(), "load_tree ok!\n");
  EXPECT_EQ(WrittenAgain(SaveOptions{}), bytes);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace saved_tree_test
