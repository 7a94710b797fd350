#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the release build, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, and the solver-thread tests and a
# few multi-thread solves under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
  -DCORVANE_BUILD_AVX=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")
# The solver thread against the command thread, and the OpenMP teams of the solver and of the
# queries, under ThreadSanitizer. libgomp is not instrumented: tests/tsan_openmp.cpp states the
# fork and join of every parallel region, so teams run with several threads (four still
# interleave on a two-core machine).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON \
  -DCORVANE_BUILD_AVX=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target unit_tests
# Any other libgomp entry point (a barrier, critical, single, task, or a combined parallel loop)
# would hand off work the wrapper does not state: name it here rather than in a race report.
unstated=$(nm -u build-tsan/unit_tests | awk '{print $2}' | sed 's/@.*//' | grep '^GOMP_' | sort -u |
  grep -vxE 'GOMP_parallel|GOMP_loop_(nonmonotonic_)?(dynamic|guided|static|runtime)_(start|next)|GOMP_loop_end_nowait' || true)
if [ -n "$unstated" ]; then
  echo "libgomp entry points without ThreadSanitizer edges (see tests/tsan_openmp.cpp): $unstated" >&2
  exit 1
fi
OMP_NUM_THREADS=4 TSAN_OPTIONS="halt_on_error=1" build-tsan/unit_tests \
  --gtest_filter='SolverThreadTest.*:QueryDuringSolveTest.*:*DuringASolve*:*WhileSolving*:*WhileTheSolverRuns*:SplitSolvingTest.VerboseRunsNameEachResolveIteration'
