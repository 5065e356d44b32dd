#!/usr/bin/env bash
# Formats every C++ source and header git knows with the .clang-format at the root.
#   bash scripts/format.sh          rewrites the files in place
#   bash scripts/format.sh --check  changes nothing; fails and names the files that differ, and
#                                   every relative link in README.md and docs/ that leads nowhere
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/install-deps.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')

# The anchors GitHub gives a Markdown file's headings: lower case, punctuation dropped, blanks
# turned into hyphens.
anchors() {
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//' | tr '[:upper:]' '[:lower:]' |
    sed -E -e 's/[^[:alnum:] _-]//g' -e 's/ /-/g'
}

# Each relative link of README.md and docs/*.md must lead to a file that exists, and to one of
# its headings where it names one. Links to the web are not followed.
check_links() {
  local file target path anchor dest broken=0
  while IFS= read -r file; do
    while IFS= read -r target; do
      case "$target" in http://* | https://* | mailto:*) continue ;; esac
      path=${target%%#*}
      anchor=
      [[ $target == *'#'* ]] && anchor=${target#*#}
      dest=$file
      [ -n "$path" ] && dest=$(dirname "$file")/$path
      if [ ! -e "$dest" ]; then
        echo "$file: the link ($target) leads nowhere" >&2
        broken=1
      elif [ -n "$anchor" ] && ! { [ -f "$dest" ] && anchors "$dest" | grep -qxF -- "$anchor"; }; then
        echo "$file: the link ($target) names no heading of $dest" >&2
        broken=1
      fi
    done < <(grep -oE '\]\([^)[:space:]]+\)' "$file" | sed -E 's/^\]\((.*)\)$/\1/')
  done < <(git ls-files 'README.md' 'docs/*.md')
  return "$broken"
}

if [ "${1:-}" = "--check" ]; then
  links_ok=0
  check_links || links_ok=1
  # One process for all files: each place that differs is reported as "FILE:LINE:COL: error".
  if ! report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
    different=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u)
    [ -n "$different" ] || { echo "$report" >&2; exit 1; }
    echo "not formatted (run bash scripts/format.sh): ${different//$'\n'/ }" >&2
    exit 1
  fi
  [ "$links_ok" = 0 ] || exit 1
  echo "formatting: ${#files[@]} files checked, all formatted; the documentation's links lead somewhere"
else
  clang-format -i "${files[@]}"
fi
