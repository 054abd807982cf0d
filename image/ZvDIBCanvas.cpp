/*
 * Lets GDI draw into an image's own pixels through a DIB section laid over the storage's memory,
 * so nothing is copied back. Construction makes the storage private first, then the device
 * context, palette and section. One release routine undoes this for the destructor and for a
 * failed constructor, and ends by notifying the image.
 */
#include "image/ZvDIBCanvas.h"

#include "image/storage/DIBErrors.h"
#include "platform/gdi/GdiBitmap.h"

namespace zv {

namespace {

constexpr const char* CannotCreateMemoryDC = "TZvDIBCanvas.Create: Cannot Create Memory DC";

}  // namespace

TZvDIBCanvas::TZvDIBCanvas(TZvDIB* ADIB) : FTargetDIB(ADIB) {
    try {
        FTargetDIB->UniqueDIB();
        FMemDC = CreateCompatibleDC(nullptr);
        if (FMemDC == nullptr) throw EOutOfResources(CannotCreateMemoryDC);
        {
            // In a halftone mode GetPalette would give a shared palette instead of the colours
            // these pixels index.
            TZvHalfToneModeScope own(*FTargetDIB, zvhmNone);
            if (HPALETTE palette = FTargetDIB->GetPalette())
                FOldPalette = SelectPalette(FMemDC, palette, true);
            RealizePalette(FMemDC);
        }
        TZvInternalDIB& storage = *FTargetDIB->InternalDIB();
        FDIBSection =
            CreateDIBSection(FMemDC, storage.FDIB.Info(), DIB_RGB_COLORS, &FBits, storage.FDIB.MapHandle, 0);
        if (FDIBSection == nullptr) throw EOutOfResources(CannotCreateMemoryDC);
        FOldBitmap = SelectObject(FMemDC, FDIBSection);
        SetHandle(FMemDC);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so whatever was made
        // is released here.
        try {
            ReleaseObjects();
        } catch (const Exception&) {
            // The failure of the construction is the one to report.
        }
        throw;
    }
}

TZvDIBCanvas::~TZvDIBCanvas() {
    try {
        ReleaseObjects();
    } catch (const Exception&) {
        // A destructor cannot report: the DIB was shared or replaced while the canvas drew into it.
    }
}

void TZvDIBCanvas::ReleaseObjects() {
    // GDI does not delete a bitmap that is still selected into a device context, so the previous
    // one goes back first. The null tests let this run after a construction that stopped halfway.
    if (FOldBitmap != nullptr) SelectObject(FMemDC, FOldBitmap);
    if (FDIBSection != nullptr) DeleteObject(FDIBSection);
    SetHandle(nullptr);
    if (FMemDC != nullptr) {
        if (FOldPalette != nullptr) SelectPalette(FMemDC, FOldPalette, true);
        DeleteDC(FMemDC);
    }
    FOldBitmap = nullptr;
    FDIBSection = nullptr;
    FOldPalette = nullptr;
    FMemDC = nullptr;
    FBits = nullptr;
    FTargetDIB->UpdatePaletteModified();
    FTargetDIB->Changed(FTargetDIB);
}

}  // namespace zv
