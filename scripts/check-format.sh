#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it with .clang-format, and names
# the files; `scripts/check-format.sh --fix` rewrites them instead. Outside a git checkout every source of
# the tree is checked.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $format ]]; then
    echo "scripts/check-format.sh: clang-format is needed (apt-get install clang-format-14)" >&2
    exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find platform image app cli tests fuzz bench -name '*.cpp' -o -name '*.h' | sort)
fi

if [[ ${1:-} == --fix ]]; then
    "$format" -i "${sources[@]}"
    exit 0
fi

status=0
for source in "${sources[@]}"; do
    if ! "$format" "$source" | cmp -s - "$source"; then
        echo "$source: not as clang-format writes it (scripts/check-format.sh --fix)" >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "every source is formatted"
exit $status
