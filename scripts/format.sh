#!/usr/bin/env bash
# Formats every C++ source and header git knows with the .clang-format at the root.
#   bash scripts/format.sh          rewrites the files in place
#   bash scripts/format.sh --check  changes nothing; fails and names the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/install-deps.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  different=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || different+=("$f")
  done
  if [ ${#different[@]} -gt 0 ]; then
    echo "not formatted (run bash scripts/format.sh): ${different[*]}" >&2
    exit 1
  fi
  echo "formatting: ${#files[@]} files checked, all formatted"
else
  clang-format -i "${files[@]}"
fi
