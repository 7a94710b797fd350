#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the release build (and the
# unit tests once more in one process, in a shuffled order), once more under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the solver-thread tests and a few multi-thread solves
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
jobs=$(nproc)
# ctest runs several solving processes at once, more threads than cores: OpenMP threads that
# spin while they wait burn the time of the threads they wait for, so they sleep instead.
export OMP_WAIT_POLICY=passive

# A new build folder gets Ninja; one made earlier keeps the generator it was made with.
configure() {
  local dir=$1
  shift
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
}
# The sanitizer builds: -O1 is all the sanitizers need, and line tables are enough for their reports.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DCORVANE_BUILD_AVX=OFF -DCORVANE_BUILD_BENCH=OFF)

configure build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
# ctest runs each test in a process of its own; here they share one, in an order that changes
# every day, so a test that leans on what an earlier one left fails at once. Rerun a failure
# with the seed printed here.
seed=$((10#$(date -u +%j) + 1000 * ($(date -u +%Y) % 100)))
echo "unit tests in one process, shuffled: build/unit_tests --gtest_shuffle --gtest_random_seed=$seed"
OMP_NUM_THREADS=2 build/unit_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1

# The sanitizer build also divides and takes square roots exactly where the release kernels take
# the processor's estimates: every test passes there too, so none leans on this processor's
# estimate tables.
configure build-sanitize -DCORVANE_SANITIZE=ON -DCORVANE_EXACT_ESTIMATES=ON "${sanitizer_flags[@]}"
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

# The solver thread against the command thread, and the OpenMP teams of the solver and of the
# queries, under ThreadSanitizer. libgomp is not instrumented: tests/tsan_openmp.cpp states the
# fork and join of every parallel region, so teams run with several threads (four still
# interleave on a two-core machine). Only the test files that hold the filtered tests are built
# (the release build lists them), and the tests run must be the ones the filter picks there.
tsan_filter='SolverThreadTest.*:QueryDuringSolveTest.*:*DuringASolve*:*WhileSolving*:*WhileTheSolverRuns*:SplitSolvingTest.VerboseRunsNameEachResolveIteration'
list_tests() { "$1" --gtest_list_tests --gtest_filter="$tsan_filter" --gtest_output=json:"$2" >/dev/null; }
list_tests build/unit_tests build/tsan_tests.json
tsan_files=$(python3 -c 'import json, os, sys
files = {os.path.abspath(os.path.join("build", t["file"]))
         for s in json.load(open(sys.argv[1]))["testsuites"] for t in s["testsuite"]}
print(";".join(sorted(files)))' build/tsan_tests.json)
configure build-tsan -DCORVANE_TSAN=ON "${sanitizer_flags[@]}" "-DCORVANE_TSAN_TEST_FILES=$tsan_files"
cmake --build build-tsan -j"$jobs" --target tsan_tests
list_tests build-tsan/tsan_tests build-tsan/tsan_tests.json
names() { python3 -c 'import json, sys
print("\n".join(sorted(s["name"] + "." + t["name"] for s in json.load(open(sys.argv[1]))["testsuites"] for t in s["testsuite"])))' "$1"; }
if [ "$(names build/tsan_tests.json)" != "$(names build-tsan/tsan_tests.json)" ]; then
  echo "the ThreadSanitizer build does not hold every test its filter picks in the release build" >&2
  exit 1
fi
# Any other libgomp entry point (a barrier, critical, single, task, or a combined parallel loop)
# would hand off work the wrapper does not state: name it here rather than in a race report.
unstated=$(nm -u build-tsan/libcorvane_avx2.a build-tsan/tsan_tests | awk '{print $2}' | sed 's/@.*//' | grep '^GOMP_' | sort -u |
  grep -vxE 'GOMP_parallel|GOMP_loop_(nonmonotonic_)?(dynamic|guided|static|runtime)_(start|next)|GOMP_loop_end_nowait' || true)
if [ -n "$unstated" ]; then
  echo "libgomp entry points without ThreadSanitizer edges (see tests/tsan_openmp.cpp): $unstated" >&2
  exit 1
fi
OMP_NUM_THREADS=4 TSAN_OPTIONS="halt_on_error=1" build-tsan/tsan_tests --gtest_filter="$tsan_filter"
