#include "tests/support/HostileFiles.h"

namespace zv::test {

Bytes TallRle8File() {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Compression = 1;
    b.Width = 40;
    b.Height = 0x7FFFFFFF;
    b.ClrUsed = 2;
    b.ColorTable = TBmpBuilder::RampColors(2);
    while (b.Pixels.size() < 1024 - 70 - 2)
        b.Pixels.insert(b.Pixels.end(), {40, 1, 0, 0});  // a row of entry 1, end of line
    b.Pixels.insert(b.Pixels.end(), {0, 1});             // end of bitmap
    return b.Build();
}

Bytes WideRle4File() {
    TBmpBuilder b;
    b.BitCount = 4;
    b.Compression = 2;
    b.Width = 0x7FFFFFFF;
    b.Height = 1;
    b.ColorTable = TBmpBuilder::RampColors(16);
    b.Pixels = {255, 0x12, 0, 1};
    return b.Build();
}

Bytes HugeCoreFile() {
    TBmpBuilder b;
    b.HeaderSize = 12;
    b.BitCount = 8;
    b.Width = 65535;
    b.Height = 32767;
    b.ColorTable = Bytes(3 * 256, 7);
    b.Pixels = Bytes(64, 1);
    return b.Build();
}

}  // namespace zv::test
