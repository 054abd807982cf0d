#!/usr/bin/env bash
# Fails when a product source includes a header of a layer above its own, includes a header by a path
# that does not start at the top of the tree, or includes Qt outside the window. The layers, lowest first:
#   platform/system  platform/gdi  platform/graphics  image/storage  image/convert  image  app
#   (app/window, cli)
# A file may include headers of its own layer and of the layers below it.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case $1 in
        platform/system/*) echo "0 system" ;;
        platform/gdi/*) echo "1 gdi" ;;
        platform/graphics/*) echo "2 graphics" ;;
        image/storage/*) echo "3 storage" ;;
        image/convert/*) echo "4 convert" ;;
        image/*) echo "5 image" ;;
        app/window/*) echo "7 window" ;;
        app/*) echo "6 app" ;;
        cli/*) echo "7 cli" ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    read -r own layer <<<"$(rank "$file")"
    while IFS=: read -r line include; do
        header=$(sed -E 's/^#include "([^"]*)".*/\1/' <<<"$include")
        target=$(rank "$header")
        if [[ -z $target ]]; then
            echo "$file:$line: \"$header\" is not a path from the top of the tree" >&2
            status=1
            continue
        fi
        read -r theirs their_layer <<<"$target"
        if ((theirs > own)) || { ((theirs == own)) && [[ $their_layer != "$layer" ]]; }; then
            echo "$file:$line: $layer includes $header of the $their_layer layer above it" >&2
            status=1
        fi
    done < <(grep -n '^#include "' "$file" || true)
    if [[ $layer != window ]] && grep -qE '^#include <Q' "$file"; then
        echo "$file: includes Qt outside app/window" >&2
        status=1
    fi
done < <(find platform image app cli -name '*.h' -o -name '*.cpp' | sort)
[[ $status -eq 0 ]] && echo "every include points down"
exit $status
