// The bitmap file reader on arbitrary bytes: it loads or raises one of the system's exceptions, what it
// loads is a valid held image, saving that image and reading it back gives it again, and nothing leaks.
#include <cstddef>
#include <cstdint>

#include "fuzz/ImageChecks.h"
#include "platform/Streams.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    {
        TMemoryStream file;
        file.WriteBuffer(Data, std::int64_t(Size));
        file.SetPosition(0);
        TZvInternalDIB dib;
        bool loaded = true;
        try {
            dib.LoadFromStream(file);
        } catch (const Exception&) {
            loaded = false;
        }
        if (loaded) {
            fuzz::RequireHeldImage(dib);
            if (fuzz::RoundTrips(dib)) {
                TMemoryStream saved;
                dib.SaveToStream(saved);
                saved.SetPosition(0);
                TZvInternalDIB back;
                back.LoadFromStream(saved);
                fuzz::RequireSameImage(dib, back);
            }
        }
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "no mapping, view, GDI object or block left");
    return 0;
}
