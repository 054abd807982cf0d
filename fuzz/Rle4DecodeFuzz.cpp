// The RLE4 decoder on arbitrary streams and image sizes (see RleDecodeTarget.h).
#include "fuzz/RleDecodeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The 5 makes the model expect "Bad RLE Data 5" to "Bad RLE Data 8" for its checks 0 to 3. The
    // null last member skips the comparison with a decoder straight to 24 bits.
    static const zv::fuzz::TRleFormat Rle4{4,
                                           zv::BI_RLE4,
                                           "Convert4BitRLETo4BitRGB",
                                           5,
                                           zv::Convert4BitRLETo4BitRGB,
                                           zv::Convert4BitRGBTo4BitRLE,
                                           nullptr};
    return zv::fuzz::RunRleTarget(Rle4, Data, Size);
}
