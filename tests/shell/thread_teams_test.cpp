#include "shell/thread_teams.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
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

#if !defined(__SANITIZE_ADDRESS__)
// Limits the address space to a little above what the process has now.
void LimitAddressSpace() {
  struct rlimit limit {};
  if (FILE* status = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, status))
      if (sscanf(line, "VmSize: %lu kB", &limit.rlim_cur) == 1) break;
    fclose(status);
  }
  limit.rlim_cur = limit.rlim_max = (limit.rlim_cur + 16384) * 1024;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}

// Maps what is left of the address space, then takes every block the C library's arena and the
// calling thread's cache still hold (room they reserved before the limit, which would serve the
// runtime's small allocations). The blocks are never freed: the process ends soon.
void FillAddressSpace() {
  for (size_t bytes = size_t{1} << 20; bytes >= 4096; bytes /= 2)
    while (mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) !=
           MAP_FAILED) {
    }
  // Stored, or the compiler drops allocations that nothing reads.
  static void* volatile taken;
  for (size_t bytes = size_t{1} << 20; bytes >= 16; bytes /= 2)
    while ((taken = malloc(bytes)) != nullptr) {
    }
  // The thread's cache hands out blocks of one size class only.
  for (size_t bytes = 8; bytes <= 2048; bytes += 8)
    while ((taken = malloc(bytes)) != nullptr) {
    }
}

// Leads a team of `before` threads (0: none), then, once the address space is full, asks for a
// team of `after`, fills the space again and runs loops on the team; ends the process, status
// 0, when they ran.
[[noreturn]] void LeadATeamOnAFullAddressSpace(int before, int after) {
  // As at the program's start: one arena for all threads, and the team's threads end through
  // pthread_exit, whose unwinder could not be loaded later.
  UseOneMallocArena();
  LoadThreadEndUnwinder();
  TakeTeamReserve();
  std::mutex mutex;
  std::condition_variable changed;
  bool led = false;
  bool full = false;
  std::thread leader([&] {
    std::atomic<int> done{0};
    if (before > 0) ForEachOnTeam(UsableTeamSize(before), before, [&](int64_t) { done.fetch_add(1); });
    std::unique_lock<std::mutex> lock(mutex);
    led = true;
    changed.notify_all();
    changed.wait(lock, [&] { return full; });
    FillAddressSpace();
    const int size = UsableTeamSize(after);
    FillAddressSpace();
    done = 0;
    for (int loop = 0; loop < 3; ++loop) ForEachOnTeam(size, 4, [&](int64_t) { done.fetch_add(1); });
    fprintf(stderr, "%d ran on %d\n", done.load(), size);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return led; });
    LimitAddressSpace();
    FillAddressSpace();
    full = true;
  }
  changed.notify_all();
  leader.join();
  std::_Exit(0);
}

// A thread's runtime state, or a team of another size than its last, made when the address
// space is full: the runtime's allocations come from the held-back room. A thread that cannot
// be had leaves a team of one, whose loops run without the runtime. (The runtime would
// otherwise end the process with its own line, status 1.)
TEST(ThreadTeamsTest, TeamsAreMadeWhenTheAddressSpaceIsFull) {
  // A fresh process: the single arena must be chosen before other threads allocate.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int before, after, team;  // the team it gets: no room for a thread leaves one
  };
  for (auto [before, after, team] : {Case{0, 2, 1}, Case{3, 2, 2}})
    EXPECT_EXIT(LeadATeamOnAFullAddressSpace(before, after), testing::ExitedWithCode(0),
                "^12 ran on " + std::to_string(team) + "\n$")
        << before << " then " << after;
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

}  // namespace
