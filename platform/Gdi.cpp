/*
 * A process-wide set of live object pointers stands behind every handle check here, so a stale or
 * null handle is looked up by address and not dereferenced. Creating a palette puts it in the set
 * and raises a separate palette count, and deleting it undoes both.
 */
#include "Gdi.h"

#include <algorithm>
#include <unordered_set>

#include "FailureInjection.h"

namespace zv {

namespace {

std::unordered_set<HGDIOBJ>& Objects() {
    static std::unordered_set<HGDIOBJ> live;
    return live;
}

int gPalettes = 0;

}  // namespace

HPALETTE CreatePalette(const PALETTEENTRY* Entries, int Count) {
    if (FailureInjection::ShouldFail(TResourceKind::Palette)) return nullptr;
    if (Entries == nullptr || Count <= 0 || Count > 0xFFFF) return nullptr;
    auto* palette = new TPaletteObject;
    palette->Entries.assign(Entries, Entries + Count);
    Objects().insert(palette);
    ++gPalettes;
    return palette;
}

int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Entries) {
    if (!IsLiveObject(Palette) || Start < 0 || Count <= 0) return 0;
    const int size = static_cast<int>(Palette->Entries.size());
    if (Start >= size) return 0;
    // Start is below size here, so the difference is at least 1: with 256 entries, Start 250 and
    // Count 10, six are copied.
    const int n = std::min(Count, size - Start);
    std::copy_n(Palette->Entries.begin() + Start, n, Entries);
    return n;
}

bool IsLiveObject(HGDIOBJ Object) {
    return Object != nullptr && Objects().count(Object) != 0;
}

bool DeleteObject(HGDIOBJ Object) {
    if (!IsLiveObject(Object)) return false;
    Objects().erase(Object);
    // The cast reads the object's type at run time, so it has to come before the delete.
    if (dynamic_cast<TPaletteObject*>(Object) != nullptr) --gPalettes;
    delete Object;
    return true;
}

int LivePaletteCount() {
    return gPalettes;
}
int LiveGdiObjectCount() {
    return static_cast<int>(Objects().size());
}

}  // namespace zv
