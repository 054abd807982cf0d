// The bitmap file reader on arbitrary bytes: it loads or raises one of the system's exceptions, what it
// loads is a valid held image, saving that image and reading it back gives it again; recoloured with 256
// entries it keeps its pixels, and converted to 24 bits and to 8 bits it is a valid image of that format,
// and both save and read back too; and nothing leaks.
#include <cstddef>
#include <cstdint>

#include "fuzz/ImageChecks.h"
#include "platform/system/Streams.h"

using namespace zv;

namespace {

void SaveAndReload(TZvDIB& Image, TZvDIB& Back) {
    TMemoryStream saved;
    Image.SaveToStream(saved);
    saved.SetPosition(0);
    Back.LoadFromStream(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    {
        TZvDIB loaded;
        const bool accepted = fuzz::LoadFromBytes(Data, Size, loaded);
        if (accepted) fuzz::CheckAcceptedImage(loaded, Size % 2 == 0 ? zvrqLow : zvrqHigh, SaveAndReload);
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "no mapping, view, GDI object or block left");
    return 0;
}
