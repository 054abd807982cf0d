#!/usr/bin/env bash
# Fails when a product source cannot be found from a header: every .cpp has a header of its own name beside
# it, or is named (e.g. "InternalDIB_Read.cpp") in a comment of a header it includes, the header that
# declares what it defines and says which file defines which group. A file with main() needs neither.
# Members of a class defined outside the .cpp of its header's name are named there too: the header of
# TZvInternalDIB names every file that defines one of its members.
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether a comment line of the header names the file.
names() {
    local header=$1 file=$2
    grep -qE "^[[:space:]]*//(.*[^A-Za-z0-9_])?${file//./\\.}([^A-Za-z0-9_]|$)" "$header"
}

status=0
while IFS= read -r source; do
    [[ -f ${source%.cpp}.h ]] && continue
    grep -qE '^int main\(' "$source" && continue
    name=$(basename "$source")
    found=0
    while IFS= read -r header; do
        if [[ -f $header ]] && names "$header" "$name"; then
            found=1
            break
        fi
    done < <(sed -nE 's/^#include "([^"]*\.h)".*/\1/p' "$source")
    if ((found == 0)); then
        echo "$source: no header of its name, and no header it includes names it in a comment" >&2
        status=1
    fi
done < <(find platform image app cli -name '*.cpp' | sort)
headers=$(find platform image app cli -name '*.h' | sort)
while IFS= read -r source; do
    name=$(basename "$source")
    # The classes whose members the file defines: T...:: in a definition that starts a line.
    while IFS= read -r class; do
        header=$(grep -lE "^(class|struct) $class\b[^;]*$" $headers | head -1 || true)
        [[ -z $header || $(basename "$header" .h) == "$(basename "$source" .cpp)" ]] && continue
        if ! names "$header" "$name"; then
            echo "$source: defines members of $class, and $header does not name it in a comment" >&2
            status=1
        fi
    done < <(grep -oE '^[^ /#}][^(]*\bT[A-Za-z0-9_]+::~?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(\(|=|\{)' "$source" |
        grep -oE '\bT[A-Za-z0-9_]+::' | sed 's/::$//' | sort -u)
done < <(find platform image app cli -name '*.cpp' | sort)
[[ $status -eq 0 ]] && echo "every source is found from a header"
exit $status
