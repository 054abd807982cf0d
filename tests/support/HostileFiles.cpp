/*
 * Builds very small BMP, PNG and JPEG files whose headers announce huge sizes. The bitmaps go
 * through TBmpBuilder, while the PNG and JPEG are put together here with their own length fields,
 * and PNG checksums, matching the bytes written.
 */
#include "tests/support/HostileFiles.h"

#include "tests/support/Crc32.h"

namespace zv::test {

Bytes TallRle8File() {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Compression = 1;
    b.Width = 40;
    b.Height = 0x7FFFFFFF;
    b.ClrUsed = 2;
    b.ColorTable = TBmpBuilder::RampColors(2);
    // Each row takes four bytes, so the limit of 952 is reached after 238 rows, a tiny part of the
    // height claimed.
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
    // One run of 255 pixels that alternate between entries 1 and 2, then the end of the bitmap.
    b.Pixels = {255, 0x12, 0, 1};
    return b.Build();
}

Bytes HugeCoreFile() {
    TBmpBuilder b;
    b.HeaderSize = 12;
    b.BitCount = 8;
    b.Width = 65535;
    // With rows padded to 65536 bytes, the claim is 65536 x 32767 = 2147418112 bytes, just below
    // 2^31.
    b.Height = 32767;
    b.ColorTable = Bytes(3 * 256, 7);
    b.Pixels = Bytes(64, 1);
    return b.Build();
}

Bytes PngWithoutPixels(std::uint32_t Width, std::uint32_t Height) {
    Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    const auto chunk = [&png](const char* Type, const Bytes& Data) {
        const auto put32 = [&png](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                png.push_back(std::uint8_t(v >> shift));
        };
        put32(std::uint32_t(Data.size()));
        // The checksum starts at the chunk type and leaves out the length before it, as PNG
        // requires.
        const std::size_t start = png.size();
        png.insert(png.end(), Type, Type + 4);
        png.insert(png.end(), Data.begin(), Data.end());
        put32(Crc32(png.data() + start, png.size() - start));
    };
    Bytes header;
    for (std::uint32_t v : {Width, Height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(std::uint8_t(v >> shift));
    // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", {});
    chunk("IEND", {});
    return png;
}

Bytes JpegWithoutPixels(std::uint16_t Width, std::uint16_t Height) {
    Bytes jpeg = {0xFF, 0xD8};
    const auto segment = [&jpeg](std::uint8_t Marker, const Bytes& Data) {
        // A JPEG segment length counts its own two bytes but not the marker: the 65 table bytes
        // give 67.
        const std::size_t length = Data.size() + 2;
        jpeg.insert(jpeg.end(), {0xFF, Marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        jpeg.insert(jpeg.end(), Data.begin(), Data.end());
    };
    Bytes table(65, 1);
    table[0] = 0;  // 8-bit table 0
    segment(0xDB, table);
    // 8 bits, height, width, one component (1, no subsampling, table 0).
    segment(0xC0, {8, std::uint8_t(Height >> 8), std::uint8_t(Height), std::uint8_t(Width >> 8),
                   std::uint8_t(Width), 1, 1, 0x11, 0});
    segment(0xDA, {1, 1, 0, 0, 63, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

}  // namespace zv::test
