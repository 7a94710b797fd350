#include "shell/thread_teams.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Threads of the process now.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// A team larger than the thread's last is made before UsableTeamSize returns, while the room
// its trial found is still free, and stays for the thread's next regions.
TEST(ThreadTeamsTest, ALargerTeamIsMadeAtOnce) {
  std::thread([] {
    const int before = ThreadCount();
    ASSERT_EQ(UsableTeamSize(4), 4);
    EXPECT_EQ(ThreadCount(), before + 3);
    ASSERT_EQ(UsableTeamSize(3), 3);
  }).join();
}

}  // namespace
