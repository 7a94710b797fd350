#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the bundled example spot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target console-solver console-solver-avx2
build/console-solver-avx2 examples/example.txt
