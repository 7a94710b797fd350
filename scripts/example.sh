#!/usr/bin/env bash
# Installs what is missing, builds the program this processor runs best and runs the bundled
# example spot with it. Only one program is built: each compiles the whole solver again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
program=console-solver
flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
if [[ " $flags " == *" avx2 "* && " $flags " == *" fma "* && " $flags " == *" bmi2 "* ]]; then
  program=console-solver-avx2
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target "$program"
"build/$program" examples/example.txt
