#!/usr/bin/env bash
# Checks what an install puts on the system: the desktop entry, the AppStream metainfo and the man pages
# validate without warnings; the programs run from an install into a staging folder; the bash completion
# answers; and the Debian package holds every installed file. Run after building build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh desktop-file-utils appstream man-db groff-base dpkg-dev file
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ -n "$version" ] || { echo "check-install: no project version in build/release" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install build/release --prefix /usr >/dev/null
usr=$stage/usr
failures=0
fail() {
    echo "check-install: $*" >&2
    failures=$((failures + 1))
}

desktop=$usr/share/applications/org.jhqscreen.capture.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate found faults in the desktop entry"
appstreamcli validate --no-net "$usr/share/metainfo/org.jhqscreen.capture.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate found faults in the metainfo"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"
# The pages quote the window's Japanese captions, which a UTF-8 locale renders.
for page in zvdib jhqscreen; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page(1): $warnings"
done

# The installed programs, from another folder.
cd "$stage"
"$usr/bin/zvdib" --help >/dev/null || fail "zvdib --help failed"
"$usr/bin/jhqscreen" --help >/dev/null || fail "jhqscreen --help failed"
[ "$("$usr/bin/jhqscreen" --version)" = "jhqscreen $version" ] || fail "jhqscreen --version does not print $version"
[ "$("$usr/bin/zvdib" --version)" = "zvdib $version" ] || fail "zvdib --version does not print $version"
# They find the installed catalogue of English forms beside them.
line=$(LANGUAGE=en "$usr/bin/zvdib" info "$stage/none.bmp" 2>&1 || true)
[ "$line" = "zvdib: $stage/none.bmp: EFOpenError: Cannot open file $stage/none.bmp" ] ||
    fail "zvdib does not speak English from the installed catalogue: $line"
line=$(LANGUAGE=ja "$usr/bin/zvdib" info "$stage/none.bmp" 2>&1 || true)
[ "$line" = "zvdib: $stage/none.bmp: EFOpenError: ﾌｧｲﾙ $stage/none.bmp は開けません" ] ||
    fail "zvdib does not speak Japanese under LANGUAGE=ja: $line"
cd "$root"

# The completion, as bash calls it.
completion=$(bash -c 'source "$1"; COMP_WORDS=(zvdib convert in.bmp out.bmp 8); COMP_CWORD=4; _zvdib
                     printf "%s " "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/zvdib")
[ "$completion" = "8bit 8bitrle " ] || fail "the completion of 'zvdib convert in.bmp out.bmp 8' is '$completion'"

# The package holds every installed file, and nothing else.
deb=$(scripts/package.sh | tail -n 1)
installed=$(cd "$stage" && find . ! -type d | sed 's|^\./|/|' | sort)
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)
if [ "$installed" != "$packaged" ]; then
    fail "the package's files differ from the install's:"
    diff <(echo "$installed") <(echo "$packaged") >&2 || true
fi

if [ "$failures" -gt 0 ]; then
    echo "check-install: $failures failed" >&2
    exit 1
fi
echo "check-install: the desktop entry, metainfo, man pages, programs, completion and package are sound"
