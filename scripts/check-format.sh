#!/usr/bin/env bash
# Checks the C++ files that the last commit (against its first parent) and the work tree change
# against .clang-format. Only changed files: another clang-format version may lay out untouched
# code differently, and that is no reason to fail a change.
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --git-dir >/dev/null 2>&1 || { echo "format check: not a git work tree, skipped"; exit 0; }
changed=$( (git rev-parse -q --verify HEAD~1 >/dev/null && git diff --name-only --diff-filter=AMR HEAD~1 HEAD
  git diff --name-only --diff-filter=AMR HEAD) | grep -E '\.(cpp|h)$' | sort -u || true)
[ -n "$changed" ] || { echo "format check: no C++ file changed"; exit 0; }
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $changed; then
  echo "format check: run clang-format -i on the files above" >&2
  exit 1
fi
echo "format check: $(echo "$changed" | wc -l) changed files follow .clang-format"
