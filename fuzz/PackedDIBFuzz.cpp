// The packed-DIB reader on arbitrary blocks: it loads or raises one of the system's exceptions, leaves the
// block unlocked, what it loads is a valid held image, writing that image to a block and reading it back
// gives it again, and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ImageChecks.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    {
        TGlobalBlockGuard block(GlobalAlloc(GHND, Size));
        fuzz::Require(block.Get() != nullptr, "a block for the input");
        if (Size > 0) {
            std::memcpy(GlobalLock(block.Get()), Data, Size);
            GlobalUnlock(block.Get());
        }
        TZvInternalDIB dib;
        bool loaded = true;
        try {
            dib.LoadFromClipboardFormat(block.Get());
        } catch (const Exception&) {
            loaded = false;
        }
        fuzz::Require(GlobalFlags(block.Get()) == 0, "the block unlocked");
        if (loaded) {
            fuzz::RequireHeldImage(dib);
            if (fuzz::RoundTrips(dib)) {
                HGLOBAL written = nullptr;
                dib.SaveToClipboardFormat(written);
                const TGlobalBlockGuard writtenGuard(written);
                TZvInternalDIB back;
                back.LoadFromClipboardFormat(written);
                fuzz::RequireSameImage(dib, back);
            }
        }
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "no mapping, view, GDI object or block left");
    return 0;
}
