// The RLE8 decoder on arbitrary streams and image sizes (see RleDecodeTarget.h).
#include "fuzz/RleDecodeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The 1 makes the model expect "Bad RLE Data 1" to "Bad RLE Data 4" for its checks 0 to 3. The
    // last member being set, decoding straight to 24 bits is compared as well.
    static const zv::fuzz::TRleFormat Rle8{8,
                                           zv::BI_RLE8,
                                           "Convert8BitRLETo8BitRGB",
                                           1,
                                           zv::Convert8BitRLETo8BitRGB,
                                           zv::Convert8BitRGBTo8BitRLE,
                                           zv::Convert8BitRLEToTrueColor};
    return zv::fuzz::RunRleTarget(Rle8, Data, Size);
}
