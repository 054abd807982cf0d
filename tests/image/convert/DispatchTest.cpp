// The conversion dispatch: classification, the chains of converters, refusals, and what a failure at any
// point leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/DIBImages.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::Bytes;
using test::TImageShape;
using test::TLiveObjects;
using test::TOwnedRecord;
using test::TStorageSnapshot;

constexpr const char* PixelFormatError = "TZvIntenalDIB.SetPixelsFormat: PixelFormat Error";
const TZvReductionQuality BadQuality = static_cast<TZvReductionQuality>(2);

// ---------------------------------------------------------------------------------------------------------
// Classification

TEST(GetPixelFormat, ClassifiesByBitCountAndCompression) {
    struct Case {
        WORD BitCount;
        DWORD Compression;
        int Format = -1;                // -1: refused
        const char* Refused = nullptr;  // when refused: what the message names in brackets
    } cases[] = {
        {.BitCount = 1, .Compression = BI_RGB, .Format = zvpf1Bit},
        {.BitCount = 4, .Compression = BI_RGB, .Format = zvpf4Bit},
        {.BitCount = 4, .Compression = BI_RLE4, .Format = zvpf4BitRLE},
        {.BitCount = 8, .Compression = BI_RGB, .Format = zvpf8Bit},
        {.BitCount = 8, .Compression = BI_RLE8, .Format = zvpf8BitRLE},
        {.BitCount = 24, .Compression = BI_RGB, .Format = zvpf24Bit},
        {.BitCount = 1, .Compression = BI_RLE8, .Refused = "1Bit"},
        {.BitCount = 4, .Compression = BI_RLE8, .Refused = "4Bit"},
        {.BitCount = 8, .Compression = BI_RLE4, .Refused = "8Bit"},
        {.BitCount = 24, .Compression = BI_BITFIELDS, .Refused = "24Bit"},
        {.BitCount = 16, .Compression = BI_RGB, .Refused = "Illegal BitCount"},
        {.BitCount = 32, .Compression = BI_RGB, .Refused = "Illegal BitCount"},
        {.BitCount = 2, .Compression = BI_RGB, .Refused = "Illegal BitCount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.BitCount << " bits, compression " << c.Compression);
        TZvInternalDIB dib;
        dib.FDIB.Header.biBitCount = c.BitCount;
        dib.FDIB.Header.biCompression = c.Compression;
        if (c.Format >= 0) {
            EXPECT_EQ(dib.GetPixelFormat(), c.Format);
            continue;
        }
        const TStorageSnapshot before(dib);
        for (int value : {5, 6, 8}) {
            EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>(
                          [&] { dib.SetPixelsFormat(std::uint8_t(value), zvrqLow, 0, {}); }),
                      std::string("TZvInternalDIB.GetPixelFormat: Invalid DIB(") + c.Refused + ")");
        }
        EXPECT_EQ(TStorageSnapshot(dib), before);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The test picture: 37 x 5 (an odd width), runs of two colours whose lengths differ from row to row, so
// that it encodes in both run-length formats. Index of column x in picture row r (0 at the top).

constexpr LONG PictureWidth = 37;
constexpr LONG PictureRows = 5;

int PictureIndex(LONG x, LONG r) {
    return (x / (8 + 2 * r)) % 2;
}

// The colour bytes (blue, green, red) of entry i of the test colour table.
Bytes Color(int i) {
    return {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)};
}

// The picture in an uncompressed format of BitCount bits, Height PictureRows or -PictureRows.
Bytes PicturePixels(WORD BitCount, LONG Height) {
    const std::int64_t line = LineSize(PictureWidth, BitCount);
    Bytes pixels(std::size_t(line * PictureRows), 0);
    for (LONG s = 0; s < PictureRows; ++s) {
        const LONG r = Height > 0 ? PictureRows - 1 - s : s;
        std::uint8_t* row = pixels.data() + line * s;
        for (LONG x = 0; x < PictureWidth; ++x) {
            const int v = PictureIndex(x, r);
            if (BitCount == 1)
                row[x / 8] |= std::uint8_t(v << (7 - x % 8));
            else if (BitCount == 4)
                row[x / 2] |= std::uint8_t(v << (x % 2 == 0 ? 4 : 0));
            else if (BitCount == 8)
                row[x] = std::uint8_t(v);
            else {
                const Bytes c = Color(v);
                std::copy(c.begin(), c.end(), row + 3 * x);
            }
        }
    }
    return pixels;
}

TImageShape PictureShape(WORD BitCount, LONG Height, DWORD Compression = BI_RGB) {
    return {PictureWidth, Height, BitCount, Compression, 2};
}

// Makes Dib hold the picture in Format; run-length forms are made with the encoders.
void HoldPicture(TZvInternalDIB& Dib, TZvPixelFormat Format, LONG Height) {
    switch (Format) {
        case zvpf1Bit:
            return test::HoldImage(Dib, PictureShape(1, Height), PicturePixels(1, Height));
        case zvpf4Bit:
            return test::HoldImage(Dib, PictureShape(4, Height), PicturePixels(4, Height));
        case zvpf8Bit:
            return test::HoldImage(Dib, PictureShape(8, Height), PicturePixels(8, Height));
        case zvpf24Bit:
            return test::HoldImage(Dib, PictureShape(24, Height), PicturePixels(24, Height));
        case zvpf4BitRLE:
        case zvpf8BitRLE: {
            const WORD bits = Format == zvpf4BitRLE ? 4 : 8;
            TOwnedRecord plain(test::MakeRecord(PictureShape(bits, Height), PicturePixels(bits, Height)));
            TZvDIBRecord encoded;
            if (bits == 4)
                Convert4BitRGBTo4BitRLE(plain.Record, encoded);
            else
                Convert8BitRGBTo8BitRLE(plain.Record, encoded);
            return Dib.InstallDIB(encoded);
        }
        default:
            FAIL() << "no such format";
    }
}

// The colour of every pixel, in picture order from the top; run-length images are decoded first.
std::vector<Bytes> ColorsOf(const TZvDIBRecord& Record) {
    const BITMAPINFOHEADER& h = Record.Header;
    if (h.biCompression != BI_RGB) {
        TOwnedRecord decoded;
        if (h.biBitCount == 8)
            Convert8BitRLETo8BitRGB(Record, decoded.Record);
        else
            Convert4BitRLETo4BitRGB(Record, decoded.Record);
        return ColorsOf(decoded.Record);
    }
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const std::int64_t line = LineSize(h.biWidth, h.biBitCount);
    std::vector<Bytes> colors;
    for (LONG r = 0; r < rows; ++r) {
        const LONG s = h.biHeight > 0 ? rows - 1 - r : r;
        const std::uint8_t* row = Record.Bits + line * s;
        for (LONG x = 0; x < h.biWidth; ++x) {
            int v = 0;
            switch (h.biBitCount) {
                case 1:
                    v = (row[x / 8] >> (7 - x % 8)) & 1;
                    break;
                case 4:
                    v = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
                    break;
                case 8:
                    v = row[x];
                    break;
                default:
                    colors.emplace_back(row + 3 * x, row + 3 * x + 3);
                    continue;
            }
            const RGBQUAD& c = Record.Colors[v];
            colors.push_back({c.rgbBlue, c.rgbGreen, c.rgbRed});
        }
    }
    return colors;
}

std::vector<Bytes> PictureColors() {
    std::vector<Bytes> colors;
    for (LONG r = 0; r < PictureRows; ++r)
        for (LONG x = 0; x < PictureWidth; ++x)
            colors.push_back(Color(PictureIndex(x, r)));
    return colors;
}

struct TFormatInfo {
    WORD BitCount;
    DWORD Compression;
};

TFormatInfo InfoOf(TZvPixelFormat Format) {
    constexpr TFormatInfo infos[] = {{1, BI_RGB}, {4, BI_RGB},  {4, BI_RLE4},
                                     {8, BI_RGB}, {8, BI_RLE8}, {24, BI_RGB}};
    return infos[Format];
}

// Every pair whose converters exist, with the number of converters in its chain.
struct TPair {
    TZvPixelFormat From;
    TZvPixelFormat To;
    int Steps;
};

const TPair Pairs[] = {
    {zvpf1Bit, zvpf4Bit, 1},     {zvpf1Bit, zvpf4BitRLE, 2},  {zvpf1Bit, zvpf8Bit, 1},
    {zvpf1Bit, zvpf8BitRLE, 2},  {zvpf1Bit, zvpf24Bit, 1},    {zvpf4Bit, zvpf4BitRLE, 1},
    {zvpf4Bit, zvpf8Bit, 1},     {zvpf4Bit, zvpf8BitRLE, 2},  {zvpf4Bit, zvpf24Bit, 1},
    {zvpf4BitRLE, zvpf4Bit, 1},  {zvpf4BitRLE, zvpf8Bit, 2},  {zvpf4BitRLE, zvpf8BitRLE, 3},
    {zvpf4BitRLE, zvpf24Bit, 2}, {zvpf8Bit, zvpf8BitRLE, 1},  {zvpf8Bit, zvpf24Bit, 1},
    {zvpf8BitRLE, zvpf8Bit, 1},  {zvpf8BitRLE, zvpf24Bit, 1},
};

bool IsRle(TZvPixelFormat Format) {
    return Format == zvpf4BitRLE || Format == zvpf8BitRLE;
}

// ---------------------------------------------------------------------------------------------------------
// The chains

TEST(SetPixelsFormat, EveryPairConvertsThePictureThroughItsChain) {
    const std::vector<Bytes> expected = PictureColors();
    for (const TPair& p : Pairs)
        for (LONG height : {PictureRows, -PictureRows}) {
            if (height < 0 && IsRle(p.From)) continue;  // run-length images are bottom-up
            for (TZvReductionQuality quality : {zvrqLow, zvrqHigh, BadQuality}) {
                SCOPED_TRACE(::testing::Message() << "from " << int(p.From) << " to " << int(p.To)
                                                  << ", height " << height << ", quality " << int(quality));
                TZvInternalDIB dib;
                HoldPicture(dib, p.From, height);
                dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
                dib.FPaletteChanged = false;
                const TZvDIBRecord old = dib.FDIB;
                const TLiveObjects live;
                int progressCalls = 0;
                {
                    TScopedFailure counting(1000);
                    dib.SetPixelsFormat(p.To, quality, RGB(1, 2, 3), [&] { ++progressCalls; });
                    EXPECT_EQ(FailureInjection::Acquisitions(), 2 * p.Steps);  // a mapping and a view a step
                }
                EXPECT_EQ(dib.GetPixelFormat(), p.To);
                EXPECT_EQ(ColorsOf(dib.FDIB), expected);
                const BITMAPINFOHEADER& h = dib.FDIB.Header;
                EXPECT_EQ(h.biBitCount, InfoOf(p.To).BitCount);
                EXPECT_EQ(h.biCompression, InfoOf(p.To).Compression);
                EXPECT_EQ(h.biWidth, PictureWidth);
                EXPECT_EQ(h.biHeight, IsRle(p.To) ? PictureRows : height);
                EXPECT_EQ(h.biClrUsed, 2u);
                EXPECT_EQ(h.biSizeImage, IsRle(p.To) ? DWORD(dib.FDIB.Size) : 0u);
                const std::int64_t size =
                    IsRle(p.To) ? h.biSizeImage : LineSize(PictureWidth, h.biBitCount) * PictureRows;
                EXPECT_EQ(dib.FDIB.Size, size);
                EXPECT_EQ(dib.FWidth, PictureWidth);
                EXPECT_EQ(dib.FHeight, PictureRows);
                EXPECT_NE(dib.FDIB.Bits, old.Bits);
                EXPECT_EQ(dib.FPalette, nullptr);
                EXPECT_TRUE(dib.FPaletteChanged);
                EXPECT_EQ(progressCalls, 0);
                // The old pixel memory and every intermediate result are gone; one new memory is held. The
                // cached palette is gone as well.
                TLiveObjects expectedLive = live;
                --expectedLive.GdiObjects;
                EXPECT_EQ(TLiveObjects(), expectedLive);
            }
        }
}

// Encoding and decoding gives back every byte of the pixel memory.
TEST(SetPixelsFormat, RunLengthRoundTripsGiveEveryPixelBack) {
    for (TZvPixelFormat format : {zvpf4Bit, zvpf8Bit}) {
        SCOPED_TRACE(int(format));
        TZvInternalDIB dib;
        HoldPicture(dib, format, PictureRows);
        const Bytes pixels = test::PixelBytes(dib.FDIB);
        dib.SetPixelsFormat(format == zvpf4Bit ? zvpf4BitRLE : zvpf8BitRLE, zvrqLow, 0, {});
        EXPECT_LT(dib.FDIB.Size, std::int32_t(pixels.size()));
        dib.SetPixelsFormat(format, zvrqLow, 0, {});
        EXPECT_EQ(test::PixelBytes(dib.FDIB), pixels);
    }
}

// Failing the first, second, ... acquisition of a chain in turn: every failure leaves the image and its
// palette as they were and nothing behind, until the chain has acquired everything and succeeds.
TEST(SetPixelsFormat, AFailedAcquisitionAnywhereInAChainLeavesTheImage) {
    for (const TPair& p : Pairs) {
        SCOPED_TRACE(::testing::Message() << "from " << int(p.From) << " to " << int(p.To));
        TZvInternalDIB dib;
        HoldPicture(dib, p.From, PictureRows);
        dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
        dib.FPaletteChanged = false;
        const TStorageSnapshot before(dib);
        const TLiveObjects live;
        int failures = 0;
        for (int n = 1;; ++n) {
            TScopedFailure failure(n);
            try {
                dib.SetPixelsFormat(p.To, zvrqLow, 0, {});
            } catch (const EOutOfResources& e) {
                ++failures;
                EXPECT_TRUE(e.Message() == "GetFileMap: Cannot Make File Mapping Object" ||
                            e.Message() == "GetFileMap: Cannot Make View of File Map")
                    << e.Message();
                EXPECT_EQ(TStorageSnapshot(dib), before) << "acquisition " << n;
                EXPECT_EQ(TLiveObjects(), live) << "acquisition " << n;
                continue;
            }
            EXPECT_FALSE(FailureInjection::Fired());
            break;
        }
        EXPECT_EQ(failures, 2 * p.Steps);
        EXPECT_EQ(dib.GetPixelFormat(), p.To);
    }
}

// A converter failing late in a chain (here the encoder at its end) leaves the image in its old format,
// with its old pixel memory and palette handle, and frees the earlier results.
TEST(SetPixelsFormat, AnEncoderFailingAtTheEndOfAChainLeavesTheImage) {
    // Alternating pixels: runs of equal bytes for RLE4, nothing but a literal for RLE8.
    struct Case {
        TImageShape Shape;
        Bytes Pixels;
        TZvPixelFormat Target;
    } cases[] = {
        {{32, 2, 4, BI_RLE4, 0}, {32, 0x12, 0, 0, 32, 0x12, 0, 0, 0, 1}, zvpf8BitRLE},  // three steps
        {{32, 2, 1, BI_RGB, 0}, Bytes(8, 0x55), zvpf8BitRLE},                           // two steps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Shape.BitCount);
        TZvInternalDIB dib;
        test::HoldImage(dib, c.Shape, c.Pixels);
        dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
        dib.FPaletteChanged = false;
        const TStorageSnapshot before(dib);
        const TLiveObjects live;
        EXPECT_EQ(
            test::MessageOf<EZvDIBCompressionFailed>([&] { dib.SetPixelsFormat(c.Target, zvrqLow, 0, {}); }),
            "Convert8BitRGBTo8BitRLE: Compression Failed");
        EXPECT_EQ(TStorageSnapshot(dib), before);
        EXPECT_EQ(TLiveObjects(), live);
    }
}

// When the old pixel memory cannot be released, the new image is held all the same, the intermediate
// result is freed, and the assertion is raised afterwards.
TEST(SetPixelsFormat, AFailedReleaseOfTheOldMemoryStillInstallsTheNewImage) {
    TZvInternalDIB dib;
    HoldPicture(dib, zvpf8BitRLE, PictureRows);
    dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
    dib.FPaletteChanged = false;
    ASSERT_TRUE(CloseHandle(dib.FDIB.MapHandle));  // the view keeps the memory; closing it again will fail
    const TLiveObjects live;
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { dib.SetPixelsFormat(zvpf24Bit, zvrqLow, 0, {}); }),
              "ReleaseFileMap: Failed To Close File Map");
    EXPECT_EQ(dib.GetPixelFormat(), zvpf24Bit);
    EXPECT_EQ(ColorsOf(dib.FDIB), PictureColors());
    EXPECT_EQ(dib.FPalette, nullptr);
    EXPECT_TRUE(dib.FPaletteChanged);
    TLiveObjects expected = live;
    ++expected.Mappings;  // the new image's; the old view is gone, the intermediate result too
    --expected.GdiObjects;
    EXPECT_EQ(TLiveObjects(), expected);
}

// ---------------------------------------------------------------------------------------------------------
// Refusals

TEST(SetPixelsFormat, RefusesSameFormatValuesAbove7AndABadQualityWhereItIsConsulted) {
    struct Case {
        TZvPixelFormat From;
        std::uint8_t Value;
        TZvReductionQuality Quality;
    };
    std::vector<Case> cases;
    for (TZvPixelFormat f : {zvpf1Bit, zvpf4Bit, zvpf4BitRLE, zvpf8Bit, zvpf8BitRLE, zvpf24Bit}) {
        cases.push_back({f, f, zvrqLow});
        cases.push_back({f, 8, zvrqLow});
        cases.push_back({f, 255, zvrqHigh});
    }
    for (std::uint8_t value : {zvpf4Bit, zvpf4BitRLE, zvpf8Bit, zvpf8BitRLE})
        cases.push_back({zvpf24Bit, value, BadQuality});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "from " << int(c.From) << " to " << int(c.Value) << ", quality " << int(c.Quality));
        TZvInternalDIB dib;
        HoldPicture(dib, c.From, PictureRows);
        const TStorageSnapshot before(dib);
        TScopedFailure counting(1000);
        EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { dib.SetPixelsFormat(c.Value, c.Quality, 0, {}); }),
                  PixelFormatError);
        EXPECT_EQ(FailureInjection::Acquisitions(), 0);
        EXPECT_EQ(TStorageSnapshot(dib), before);
    }
}

TEST(SetPixelsFormat, RefusesASharedStorageBeforeConverting) {
    TZvInternalDIB dib;
    HoldPicture(dib, zvpf8Bit, PictureRows);
    dib.RefCount = 2;
    const TStorageSnapshot before(dib);
    TScopedFailure counting(1000);
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { dib.SetPixelsFormat(zvpf24Bit, zvrqLow, 0, {}); }),
              "TZvInternalDIB.UpdatePalette: RefCount Must be 1");
    EXPECT_EQ(FailureInjection::Acquisitions(), 0);
    EXPECT_EQ(TStorageSnapshot(dib), before);
    dib.RefCount = 1;
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The pairs that make a palette report its steps 16 or 256 times. The two colours of the picture survive
// exactly where the palette is made from the colours themselves (the division, and the colour table of an
// 8-bit image); the histogram's 5-6-5 cells hold both picture colours in one cell.
TEST(SetPixelsFormat, ReducingPairsKeepTheColoursAndReportThePaletteSteps) {
    struct Case {
        TZvPixelFormat From, To;
        int Steps;
        int ProgressCalls;
    } cases[] = {
        {zvpf24Bit, zvpf4Bit, 1, 16},     {zvpf24Bit, zvpf4BitRLE, 2, 16},   {zvpf24Bit, zvpf8Bit, 1, 256},
        {zvpf24Bit, zvpf8BitRLE, 2, 256}, {zvpf8Bit, zvpf4Bit, 1, 16},       {zvpf8Bit, zvpf4BitRLE, 2, 16},
        {zvpf8BitRLE, zvpf4Bit, 2, 16},   {zvpf8BitRLE, zvpf4BitRLE, 3, 16},
    };
    const std::vector<Bytes> expected = PictureColors();
    for (const Case& c : cases)
        for (TZvReductionQuality quality : {zvrqLow, zvrqHigh}) {
            SCOPED_TRACE(::testing::Message()
                         << int(c.From) << " -> " << int(c.To) << ", quality " << int(quality));
            TZvInternalDIB dib;
            HoldPicture(dib, c.From, PictureRows);
            const TLiveObjects live;
            int progressCalls = 0;
            {
                TScopedFailure counting(1000);
                dib.SetPixelsFormat(c.To, quality, RGB(1, 2, 3), [&] { ++progressCalls; });
                EXPECT_EQ(FailureInjection::Acquisitions(), 2 * c.Steps);
            }
            EXPECT_EQ(dib.GetPixelFormat(), c.To);
            if (quality == zvrqHigh || c.From != zvpf24Bit) {
                EXPECT_EQ(ColorsOf(dib.FDIB), expected);
            }
            EXPECT_EQ(progressCalls, c.ProgressCalls);
            EXPECT_EQ(TLiveObjects(), live);
        }
    // The quality is consulted only where a 24-bit image is reduced.
    TZvInternalDIB dib;
    HoldPicture(dib, zvpf8Bit, PictureRows);
    dib.SetPixelsFormat(zvpf4Bit, BadQuality, 0, [] {});
    EXPECT_EQ(dib.GetPixelFormat(), zvpf4Bit);
}

// The one-bit reductions and the two halftone requests, from every format.
TEST(SetPixelsFormat, OneBitAndHalfToneRequestsGiveTheirFixedPalettes) {
    for (TZvPixelFormat from : {zvpf1Bit, zvpf4Bit, zvpf4BitRLE, zvpf8Bit, zvpf8BitRLE, zvpf24Bit})
        for (std::uint8_t to :
             {std::uint8_t(zvpf1Bit), std::uint8_t(zvpfHalfTone), std::uint8_t(zvpfHalfToneBW)}) {
            if (from == zvpf1Bit && to == zvpf1Bit) continue;
            SCOPED_TRACE(::testing::Message() << int(from) << " -> " << int(to));
            TZvInternalDIB dib;
            HoldPicture(dib, from, PictureRows);
            const TLiveObjects live;
            int progressCalls = 0;
            // Entry 1 of the picture's table (blue 1, green 254, red 7) is the key colour: those pixels turn
            // white.
            dib.SetPixelsFormat(to, zvrqLow, RGB(7, 254, 1), [&] { ++progressCalls; });
            EXPECT_EQ(progressCalls, 0);
            EXPECT_EQ(TLiveObjects(), live);
            const BITMAPINFOHEADER& h = dib.FDIB.Header;
            EXPECT_EQ(h.biCompression, BI_RGB);
            if (to == zvpfHalfTone) {
                EXPECT_EQ(h.biBitCount, 8);
                EXPECT_EQ(h.biClrUsed, 215u);
                continue;
            }
            EXPECT_EQ(h.biBitCount, 1);
            EXPECT_EQ(h.biClrUsed, 2u);
            EXPECT_EQ(dib.FDIB.Colors[1], (RGBQUAD{255, 255, 255, 0}));
            if (to == zvpf1Bit) {
                const std::vector<Bytes> colors = ColorsOf(dib.FDIB);
                for (LONG r = 0; r < PictureRows; ++r)
                    for (LONG x = 0; x < PictureWidth; ++x)
                        ASSERT_EQ(colors[std::size_t(r * PictureWidth + x)],
                                  PictureIndex(x, r) == 1 ? Bytes({255, 255, 255}) : Bytes({0, 0, 0}))
                            << "row " << r << ", column " << x;
            }
        }
}

}  // namespace
}  // namespace zv
