#!/usr/bin/env bash
# Formats every C++ source and header git knows with the .clang-format at the root.
#   bash scripts/format.sh          rewrites the files in place
#   bash scripts/format.sh --check  changes nothing; fails and names the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/install-deps.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # One process for all files: each place that differs is reported as "FILE:LINE:COL: error".
  if ! report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
    different=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u)
    [ -n "$different" ] || { echo "$report" >&2; exit 1; }
    echo "not formatted (run bash scripts/format.sh): ${different//$'\n'/ }" >&2
    exit 1
  fi
  echo "formatting: ${#files[@]} files checked, all formatted"
else
  clang-format -i "${files[@]}"
fi
