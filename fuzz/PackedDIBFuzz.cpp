// The packed-DIB reader on arbitrary blocks: it loads or raises one of the system's exceptions, leaves the
// block unlocked, what it loads is a valid held image, writing that image to a block and reading it back
// gives it again; recoloured with 256 entries it keeps its pixels, and converted to 24 bits and to 8 bits
// it is a valid image of that format, and both write and read back too; and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ImageChecks.h"

using namespace zv;

namespace {

void SaveAndReload(TZvDIB& Image, TZvDIB& Back) {
    WORD format = 0;
    HGLOBAL written = nullptr;
    HPALETTE palette = nullptr;
    Image.SaveToClipboardFormat(format, written, palette);
    const TGlobalBlockGuard writtenGuard(written);
    fuzz::Require(format == CF_DIB && palette == nullptr, "CF_DIB and no palette");
    Back.LoadFromClipboardFormat(format, written, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    {
        TGlobalBlockGuard block(GlobalAlloc(GHND, Size));
        fuzz::Require(block.Get() != nullptr, "a block for the input");
        if (Size > 0) {
            std::memcpy(GlobalLock(block.Get()), Data, Size);
            GlobalUnlock(block.Get());
        }
        TZvDIB loaded;
        bool accepted = true;
        try {
            loaded.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
        } catch (const Exception&) {
            accepted = false;
        }
        fuzz::Require(GlobalFlags(block.Get()) == 0, "the block unlocked");
        if (accepted) fuzz::CheckAcceptedImage(loaded, Size % 2 == 0 ? zvrqLow : zvrqHigh, SaveAndReload);
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "no mapping, view, GDI object or block left");
    return 0;
}
