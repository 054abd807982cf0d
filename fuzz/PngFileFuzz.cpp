// The PNG reader on arbitrary bytes, through the image loader (see ImageFileTarget.h).
#include "fuzz/ImageFileTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    zv::fuzz::RunImageFileTarget(Data, Size, zv::TZvImageFormat::Png);
    return 0;
}
