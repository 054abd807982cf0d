#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing; extra packages may be
# named as arguments.
set -euo pipefail

# The window: Qt 6 Widgets (with its platform plugins), Qt's own Japanese translation for its dialogs and a
# Japanese Gothic face for its captions.
window=(qt6-base-dev qt6-translations-l10n fonts-ipafont-gothic)
# Pillow opens the bitmaps zvdib writes in the end-to-end tests, and the tests compare the decoders against
# it; nlohmann's JSON for zvdib's report; the image files: PNG through libspng, JPEG through libjpeg-turbo.
json=(nlohmann-json3-dev)
images=(libspng-dev libjpeg62-turbo-dev python3-pil)
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev "${window[@]}" "${json[@]}" "${images[@]}" "$@")
# msgfmt compiles the catalogue of the texts' English forms.
packages+=(gettext)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "Missing packages and no root: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
