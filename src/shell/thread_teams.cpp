#include "shell/thread_teams.h"

#include <malloc.h>
#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The size of the last team this thread asked for; the runtime's pool keeps that many threads
// (less the thread itself) alive, so no smaller team needs a new one.
thread_local int tLastTeam = 1;
// Whether the runtime's own state of this thread (its pool and settings) exists, and the size
// of the team it keeps for this thread's next region (0: none; a team of one is never kept).
thread_local bool tRuntimeReady = false;
thread_local int tKeptTeam = 0;
std::atomic<int> gTrialLimit{0};

// Held from a trial until its team exists: the command thread and the solver thread make
// teams at the same time, and two trials would otherwise both count on the same room. Last in
// the lock order: nothing is taken while it is held. Never destroyed, as threads may make
// teams while the process exits.
std::mutex& gTeamMaking = *new std::mutex;

// Address space held back for the runtime: it ends the process when an allocation of its own
// fails, and it allocates a thread's state at its first region and a team at every region
// whose size differs from the team it kept. Those allocations are made, with the reserve let
// go, when a thread asks for such a team, so a solve that fills the space to the limit cannot
// take their room. Taken again after each team, smaller when the whole no longer fits.
// Guarded by gTeamMaking.
constexpr size_t kReserveBytes = size_t{1} << 20;
constexpr size_t kSmallestReserve = size_t{64} << 10;
void* gReserve = nullptr;
size_t gReserveBytes = 0;

void TakeReserve() {
  for (size_t bytes = kReserveBytes; gReserve == nullptr && bytes >= kSmallestReserve; bytes /= 2) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      gReserve = p;
      gReserveBytes = bytes;
    }
  }
}

void ReleaseReserve() {
  if (gReserve != nullptr) munmap(gReserve, gReserveBytes);
  gReserve = nullptr;
}

// Makes the runtime's state of this thread and, for more than one thread, the team of `size`
// it keeps for the next region, with the reserve let go. The region does some work: an empty
// one is dropped by the compiler.
void MakeTeam(int size) {
  ReleaseReserve();
  omp_set_num_threads(omp_get_max_threads());
  std::atomic<int> members{0};
#pragma omp parallel num_threads(size)
  members.fetch_add(1, std::memory_order_relaxed);
  // A nested region's team is never kept.
  if (omp_get_level() == 0) {
    tRuntimeReady = true;
    if (size > 1) tKeptTeam = size;
  }
  TakeReserve();
}

// Trial threads wait here until every one that could be made exists, so they stand for a
// whole team at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

void* WaitAtGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->opened.wait(lock, [gate] { return gate->open; });
  return nullptr;
}

// How many of `extra` further threads can exist at once (with the runtime's default stack).
int TryThreads(int extra) {
  std::vector<pthread_t> threads;
  try {
    threads.reserve(static_cast<size_t>(extra));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const int limit = gTrialLimit.load(std::memory_order_relaxed);
  Gate gate;
  for (int i = 0; i < extra && (limit <= 0 || i < limit); ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, WaitAtGate, &gate) != 0) break;
    threads.push_back(thread);
  }
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  return static_cast<int>(threads.size());
}

}  // namespace

int UsableTeamSize(int wanted) {
  if (omp_in_parallel()) return 1;
  wanted = std::max(wanted, 1);
  const bool outermost = omp_get_level() == 0;
  auto runtimeAllocates = [outermost](int size) {
    return outermost && (!tRuntimeReady || (size > 1 && size != tKeptTeam));
  };
  if (wanted > tLastTeam || runtimeAllocates(wanted)) {
    std::lock_guard<std::mutex> making(gTeamMaking);
    if (wanted > tLastTeam) {
      const int extra = wanted - tLastTeam;
      int made = TryThreads(extra);
      // Short of room: one thread fewer than the trial made, as the stacks it freed are not all
      // kept for reuse.
      if (made < extra) made = std::max(made - 1, 0);
      wanted = tLastTeam + made;
    }
    // The team is made at once, while the trial's room is still free: the runtime keeps its
    // threads for the next regions, so memory taken later cannot stand in their way.
    if (wanted > tLastTeam || runtimeAllocates(wanted)) MakeTeam(wanted);
  }
  tLastTeam = wanted;
  return wanted;
}

namespace {
void* EndThroughPthreadExit(void*) { pthread_exit(nullptr); }
}  // namespace

void TakeTeamReserve() {
  std::lock_guard<std::mutex> making(gTeamMaking);
  TakeReserve();
}

void LoadThreadEndUnwinder() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, EndThroughPthreadExit, nullptr) == 0) pthread_join(thread, nullptr);
}

void UseOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

bool AddressSpaceIsBounded() {
  struct rlimit limit {};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void GiveThreadsDeepStacks() {
  pthread_attr_t defaults;
  if (pthread_getattr_default_np(&defaults) != 0) return;
  size_t bytes = 0;
  if (pthread_attr_getstacksize(&defaults, &bytes) == 0 && bytes < kDeepStackBytes &&
      pthread_attr_setstacksize(&defaults, kDeepStackBytes) == 0)
    pthread_setattr_default_np(&defaults);
  pthread_attr_destroy(&defaults);
}

bool MainStackIsDeep() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kDeepStackBytes) return true;
  // The kernel lets the main stack grow up to the soft limit in force when it grows.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDeepStackBytes) return false;
  limit.rlim_cur = kDeepStackBytes;
  return setrlimit(RLIMIT_STACK, &limit) == 0;
}

bool RunOnDeepStack(void (*body)(void*), void* argument) {
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attributes, kDeepStackBytes) == 0 &&
                    pthread_create(
                        &thread, &attributes,
                        [](void* c) -> void* {
                          auto* given = static_cast<Call*>(c);
                          given->body(given->argument);
                          return nullptr;
                        },
                        &call) == 0;
  pthread_attr_destroy(&attributes);
  if (made) pthread_join(thread, nullptr);
  return made;
}

void LimitTrialThreadsForTests(int threads) { gTrialLimit.store(threads, std::memory_order_relaxed); }
