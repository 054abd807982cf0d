// PNG and JPEG through TZvDIB: the format chosen by content, the PNG writer's round trip for every depth,
// the transparency held with the image, and the readers' failures. The pixels of every colour type against
// an independent decoder are compared by tests/tools/compare_decoders.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/ImageLoader.h"
#include "platform/system/FailureInjection.h"
#include "platform/system/Streams.h"
#include "tests/support/DIBImages.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::Bytes;
using test::TLiveObjects;

std::string Suite(const char* Name) {
    return std::string(ZV_PNGSUITE_DIR) + "/" + Name;
}

// Takes the size from the stream and reads that many bytes in one call, so the whole file is in
// memory before a test cuts it short or serves it through a pipe.
Bytes FileBytes(const std::string& Name) {
    TFileStream in(Name, fmOpenRead);
    Bytes bytes(static_cast<std::size_t>(in.GetSize()));
    in.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
}

// Writing leaves the position at the end, so the stream is set back to 0; without that a reader
// would meet the end of the data at once.
TMemoryStream StreamOf(const Bytes& Data) {
    TMemoryStream stream;
    stream.WriteBuffer(Data.data(), std::int64_t(Data.size()));
    stream.SetPosition(0);
    return stream;
}

// Copies from the start of the stream's memory whatever its position is, so a stream that has just
// been saved to needs no rewinding first.
Bytes BytesOf(const TMemoryStream& Stream) {
    return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// A stream over bytes that cannot seek, as a pipe.
class TPipeStream : public TStream {
  public:
    explicit TPipeStream(Bytes Data) : FData(std::move(Data)) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        // FAt never passes the size, so the unsigned subtraction cannot wrap. With 10 bytes held
        // and 8 already read, a request for 4 gives 2, and the next one gives 0, which is how the
        // end shows.
        const std::int64_t n = std::min<std::int64_t>(Count, std::int64_t(FData.size() - FAt));
        std::memcpy(Buffer, FData.data() + FAt, std::size_t(n));
        FAt += std::size_t(n);
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Every request is refused, even one that only asks for the position, and FAt does not move. A
    // reader that has looked at the first bytes therefore has to keep them, as it cannot go back
    // for them.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

  private:
    Bytes FData;
    std::size_t FAt = 0;
};

// The image's rows from the top, each cut to the bytes its pixels take.
// The index of pixel X of memory row Y of an image of 1, 4 or 8 bits.
int IndexAt(const TZvDIB& Dib, int X, int Y) {
    const TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    // Holds for depths of 1, 4 and 8 only: at 24 bits perByte would be 0 and the division by it
    // below would fail. Callers check the depth first.
    const int depth = r.Header.biBitCount, perByte = 8 / depth;
    const std::uint8_t byte = r.Bits[Y * LineSize(r.Header.biWidth, depth) + X / perByte];
    // The leftmost pixel sits in the highest bits. At 4 bits X = 2 reads byte 1 shifted by 8 - 4 *
    // 1 = 4, its high half, and X = 3 reads the same byte shifted by 0, its low half. At 8 bits
    // the shift is 0 and the mask 255.
    return (byte >> (8 - depth * (1 + X % perByte))) & ((1 << depth) - 1);
}

// Gives the rows in viewing order without their padding, so a bottom-up and a top-down image of
// the same picture compare equal. The pixels must be uncompressed, since each row is found by
// multiplying its number by the line size.
std::vector<Bytes> RowsFromTop(const TZvDIB& Dib) {
    const TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    const std::int64_t line = LineSize(r.Header.biWidth, r.Header.biBitCount);
    // Rounded up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, while the line in
    // memory is longer because it is padded.
    const std::size_t used = (std::size_t(r.Header.biWidth) * r.Header.biBitCount + 7) / 8;
    std::vector<Bytes> rows;
    for (std::int64_t y = 0; y < Dib.GetHeight(); ++y) {
        // A positive height means the bottom row comes first in memory: with 5 rows, the top row y
        // = 0 is memory row 4. A negative height keeps the order.
        const std::int64_t memoryRow = r.Header.biHeight > 0 ? Dib.GetHeight() - 1 - y : y;
        const std::uint8_t* row = r.Bits + memoryRow * line;
        Bytes bytes(row, row + used);
        // Bits past the last pixel of a 1- or 4-bit row are not the image's.
        const int spare = int(used * 8 - std::size_t(r.Header.biWidth) * r.Header.biBitCount);
        // For 13 pixels of 1 bit, spare is 16 - 13 = 3 and the mask 0xF8 keeps the upper five bits
        // of the last byte. Without it, filler bits from HoldPattern would make equal pictures
        // differ.
        if (spare > 0) bytes.back() &= std::uint8_t(0xFF << spare);
        rows.push_back(bytes);
    }
    return rows;
}

// Takes only the entries the header counts. A biClrUsed of 0 gives an empty result, although for
// an indexed image it stands for the full table; a caller has to allow for that.
std::vector<RGBQUAD> Table(const TZvDIB& Dib) {
    const TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    return std::vector<RGBQUAD>(r.Colors, r.Colors + r.Header.biClrUsed);
}

// An image of Width x Height (negative: top-down) at BitCount bits whose bytes run 0, Step, 2 Step, ...
// (a step of 0 gives runs of four equal bytes, which run-length encoding shortens).
void HoldPattern(TZvDIB& Dib, LONG Width, LONG Height, WORD BitCount, DWORD ClrUsed, int Step = 37) {
    // The height may be negative for a top-down image, so its absolute value gives the number of
    // lines.
    const std::int64_t size = LineSize(Width, BitCount) * std::abs(Height);
    Bytes pixels(static_cast<std::size_t>(size));
    // The pattern runs on through the padding at the end of each line and wraps at 256: with a
    // step of 37, byte 7 is 259 - 256 = 3.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(Step != 0 ? i * Step : i / 4);
    test::HoldImage(*Dib.InternalDIB(), {Width, Height, BitCount, BI_RGB, ClrUsed}, pixels);
}

// Bitmap is also the answer for content that is not recognised, so the foreign name is asked for
// separately. RIFF alone names no image: the tag after the four size bytes decides, which is why
// the WAVE case has no foreign name.
TEST(ImageFiles, FormatsAreToldByTheirFirstBytesAndOutputsByTheirName) {
    const struct {
        Bytes head;
        TZvImageFormat format;
        const char* foreign;
    } cases[] = {
        {{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, TZvImageFormat::Png, ""},
        {{0xFF, 0xD8, 0xFF, 0xE0}, TZvImageFormat::Jpeg, ""},
        {{'B', 'M', 0, 0}, TZvImageFormat::Bitmap, ""},
        {{0x89, 'P', 'N', 'G'}, TZvImageFormat::Bitmap, ""},  // a signature cut short is no PNG
        {{'G', 'I', 'F', '8', '9', 'a'}, TZvImageFormat::Bitmap, "a GIF file"},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, TZvImageFormat::Bitmap, "a WebP file"},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, TZvImageFormat::Bitmap, ""},
        {{'I', 'I', '*', 0}, TZvImageFormat::Bitmap, "a TIFF file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SniffImageFormat(c.head.data(), c.head.size()), c.format);
        EXPECT_EQ(ForeignFormatName(c.head.data(), c.head.size()), c.foreign);
    }
    // The extension is compared without regard to case and needs its dot: a file called just "png"
    // is taken as a bitmap, as is "-", which has no extension.
    EXPECT_EQ(ImageFormatForName("out.png"), TZvImageFormat::Png);
    EXPECT_EQ(ImageFormatForName("OUT.PNG"), TZvImageFormat::Png);
    EXPECT_EQ(ImageFormatForName("out.bmp"), TZvImageFormat::Bitmap);
    EXPECT_EQ(ImageFormatForName("png"), TZvImageFormat::Bitmap);
    EXPECT_EQ(ImageFormatForName("-"), TZvImageFormat::Bitmap);
}

TEST(ImageFiles, WritingPngAndReadingItBackGivesTheSamePixelsAndTableAtEveryDepth) {
    // Negative heights are top-down images, and a clrUsed of 0 at 1 bit stands for the full table
    // of 2. The tables of 5 and 200 are shorter than their depth allows, so pixels may point past
    // them.
    const struct {
        LONG width, height;
        WORD bitCount;
        DWORD clrUsed;
    } cases[] = {
        {13, 5, 1, 2},  {13, -5, 1, 0},  {7, 4, 4, 16}, {7, 4, 4, 5},
        {9, 3, 8, 256}, {9, -3, 8, 200}, {5, 6, 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bitCount);
        TZvDIB source;
        HoldPattern(source, c.width, c.height, c.bitCount, c.clrUsed);
        TMemoryStream png;
        source.SaveToStream(png, TZvImageFormat::Png);
        png.SetPosition(0);
        TZvDIB read;
        read.LoadFromStream(png);
        EXPECT_EQ(read.GetFileFormat(), TZvImageFormat::Png);
        EXPECT_EQ(read.GetBitCount(), c.bitCount);
        EXPECT_EQ(RowsFromTop(read), RowsFromTop(source));
        // The table, as far as the pixels' highest index reaches past it (4 bits of 5, 8 bits of 200).
        std::vector<RGBQUAD> table = Table(source);
        if (c.bitCount <= 8) {
            // For 7 x 4 at 4 bits with 5 colours the pattern's highest index is 14 (from byte 6,
            // 0xDE), so n grows from 5 to 15. The row order does not matter for a maximum, so the
            // rows are walked as they lie in memory.
            std::size_t n = c.clrUsed == 0 ? std::size_t(1) << c.bitCount : table.size();
            for (int y = 0; y < source.GetHeight(); ++y)
                for (int x = 0; x < source.GetWidth(); ++x)
                    n = std::max(n, std::size_t(IndexAt(source, x, y)) + 1);
            // Taken from the record's colour array and not from Table, which stops at biClrUsed,
            // short of the entries that the pixels reach.
            table.assign(source.InternalDIB()->FDIB.Colors, source.InternalDIB()->FDIB.Colors + n);
        }
        // A PNG palette entry holds only red, green and blue, so the fourth byte cannot survive
        // the trip and is cleared before comparing.
        for (RGBQUAD& q : table)
            q.rgbReserved = 0;
        EXPECT_EQ(Table(read), table);
        EXPECT_EQ(read.GetTransparency(), nullptr);
        EXPECT_EQ(read.GetTransparentIndex(), -1);
    }
}

TEST(ImageFiles, RunLengthImagesAreWrittenExpandedAndStayCompressed) {
    for (TZvPixelFormat rle : {zvpf4BitRLE, zvpf8BitRLE}) {
        TZvDIB source;
        HoldPattern(source, 16, 6, rle == zvpf4BitRLE ? 4 : 8, 0, 0);
        // Has to be taken before the conversion, as RowsFromTop cannot find rows in run-length
        // data.
        const std::vector<Bytes> expanded = RowsFromTop(source);
        source.SetPixelFormat(rle);
        TMemoryStream png;
        source.SaveToStream(png, TZvImageFormat::Png);
        // Saving must leave the source in its own format; the expansion is only for the file.
        EXPECT_EQ(source.GetPixelFormat(), rle);
        png.SetPosition(0);
        TZvDIB read;
        read.LoadFromStream(png);
        EXPECT_EQ(RowsFromTop(read), expanded);
    }
}

TEST(ImageFiles, APngPaletteReachesTheHighestIndexOfThePixelsPastTheTable) {
    TZvDIB source;
    HoldPattern(source, 4, 1, 8, 2, 50);  // indices 0, 50, 100, 150 over a table of 2
    TMemoryStream png;
    source.SaveToStream(png, TZvImageFormat::Png);
    png.SetPosition(0);
    TZvDIB read;
    read.LoadFromStream(png);
    // The highest index is 150, so the palette needs 150 + 1 entries: the 2 of the source would
    // leave pixels without a colour, which PNG does not allow.
    EXPECT_EQ(read.InternalDIB()->FDIB.Header.biClrUsed, 151u);
    EXPECT_EQ(RowsFromTop(read), RowsFromTop(source));
}

TEST(ImageFiles, ATransparentIndexIsWrittenAsTrnsAndReadBackWithItsPixels) {
    TZvDIB source;
    HoldPattern(source, 6, 2, 8, 256);
    // The bytes of the two rows are 0, 37, 74, 111, 148, 185 and 40, 77, 114, 151, 188, 225, so
    // exactly one pixel has this index.
    source.SetTransparentIndex(37);  // the second pixel of the bottom row
    TMemoryStream png;
    source.SaveToStream(png, TZvImageFormat::Png);
    png.SetPosition(0);
    TZvDIB read;
    read.LoadFromStream(png);
    EXPECT_EQ(read.GetTransparentIndex(), 37);
    const TZvTransparencyMask* mask = read.GetTransparency();
    ASSERT_NE(mask, nullptr);
    // Row 0 of the mask is the bottom row of the picture, so the marked pixel is expected at r =
    // 0, x = 1 and nowhere else.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(mask->IsTransparent(x, r), r == 0 && x == 1) << x << "," << r;
    // With 256 colours the valid indices run from 0 to 255, and -1 means none. The two calls try
    // the nearest values outside that range.
    EXPECT_THROW(source.SetTransparentIndex(256), EZvDIBPaletteIndexRange);
    EXPECT_THROW(source.SetTransparentIndex(-2), EZvDIBPaletteIndexRange);

    // A conversion that keeps every index keeps the entry; one that builds a new table drops it, since
    // the index names another colour of the new table.
    TZvDIB four;
    HoldPattern(four, 6, 2, 4, 16);
    four.SetTransparentIndex(3);
    for (const auto& [format, kept] :
         {std::pair{zvpf8Bit, true}, std::pair{zvpf1Bit, false}, std::pair{zvpf24Bit, false}}) {
        TZvDIB converted;
        // Each format starts from a fresh copy of the 4-bit image, so a dropped entry in one round
        // cannot influence the next.
        converted.Assign(&four);
        converted.SetPixelFormat(format);
        EXPECT_EQ(converted.GetTransparentIndex(), kept ? 3 : -1) << format;
    }
    // Going from 8 to 4 bits cannot keep 256 indices, so the table is new and the entry goes.
    source.SetPixelFormat(zvpf4Bit);
    EXPECT_EQ(source.GetTransparentIndex(), -1);
}

TEST(ImageFiles, TheTransparencyOfAFileStaysThroughConversionsAndGoesWithANewImage) {
    TZvDIB dib;
    dib.LoadFromFile(Suite("basic/basn6a08.png"));  // RGBA, 32 x 32
    ASSERT_NE(dib.GetTransparency(), nullptr);
    // A copy of the mask and not the pointer, so that there is something to compare with after the
    // images have been changed.
    const TZvTransparencyMask before = *dib.GetTransparency();
    EXPECT_EQ(before.Width, 32);
    EXPECT_EQ(before.Height, 32);
    EXPECT_EQ(dib.GetBitCount(), 24);

    TZvDIB shared;
    shared.Assign(&dib);
    shared.SetPixelFormat(zvpf8Bit);  // a copy of its own, converted
    ASSERT_NE(shared.GetTransparency(), nullptr);
    EXPECT_EQ(shared.GetTransparency()->Bits, before.Bits);
    TZvPaletteColors palette{};
    TZvMapOptions options;
    // Mapping to a palette can name its own transparent entry. The index is then held next to the
    // mask that came with the file, and neither replaces the other.
    options.TransparentIndex = 9;
    shared.MapToPalette(palette, options);
    EXPECT_EQ(shared.GetTransparentIndex(), 9);
    EXPECT_NE(shared.GetTransparency(), nullptr);

    // A new width makes a new image, and a mask of 32 x 32 would no longer fit its pixels.
    dib.SetWidth(5);
    EXPECT_EQ(dib.GetTransparency(), nullptr);
    // Loading replaces everything held with the old picture: both the mask and the index 9 set
    // above must be gone, even though the new file brings neither.
    shared.LoadFromFile(Suite("basic/basn2c08.png"));  // RGB, no transparency
    EXPECT_EQ(shared.GetTransparency(), nullptr);
    EXPECT_EQ(shared.GetTransparentIndex(), -1);
}

TEST(ImageFiles, ABitmapWithAnAlphaMaskKeepsItsTransparentPixels) {
    const std::string suite = ZV_BMPSUITE_DIR;
    TZvDIB alpha;
    alpha.LoadFromFile(suite + "/q/rgba32-1.bmp");
    ASSERT_NE(alpha.GetTransparency(), nullptr);
    EXPECT_EQ(alpha.GetTransparency()->Width, alpha.GetWidth());
    EXPECT_EQ(alpha.GetFileFormat(), TZvImageFormat::Bitmap);
    // An alpha channel that is 0 everywhere is one the writer did not use.
    TZvDIB fake;
    fake.LoadFromFile(suite + "/q/rgb32fakealpha.bmp");
    EXPECT_EQ(fake.GetTransparency(), nullptr);
}

TEST(ImageFiles, APalettePngKeepsItsIndicesItsTableAndItsOneTransparentEntry) {
    TZvDIB dib;
    dib.LoadFromFile(Suite("basic/ftbbn3p08.png"));
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_EQ(dib.GetFileFormat(), TZvImageFormat::Png);
    EXPECT_GE(dib.GetTransparentIndex(), 0);
    EXPECT_NE(dib.GetTransparency(), nullptr);
    dib.LoadFromFile(Suite("basic/basn3p02.png"));  // 2-bit indices held at 4 bits
    EXPECT_EQ(dib.GetBitCount(), 4);
    // The table keeps the file's own count of 4 and is not filled up to the 16 that 4 bits allow.
    EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 4u);
    dib.LoadFromFile(Suite("basic/basn0g02.png"));  // 2-bit grey: 4 greys at 4 bits
    EXPECT_EQ(dib.GetBitCount(), 4);
    // Two bits give the values 0 to 3, spread over the full range in steps of 255 / 3 = 85.
    EXPECT_EQ(Table(dib),
              (std::vector<RGBQUAD>{{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}}));
}

TEST(ImageFiles, AStreamThatCannotSeekIsReadInEveryFormat) {
    for (const char* name : {"basic/basn0g04.png", "basic/basn6a16.png"}) {
        TZvDIB fromFile, fromPipe;
        fromFile.LoadFromFile(Suite(name));
        // The format is told from the first bytes, and here they cannot be read a second time, so
        // this fails if the loader goes back to the start after looking.
        TPipeStream pipe(FileBytes(Suite(name)));
        fromPipe.LoadFromStream(pipe);
        EXPECT_EQ(RowsFromTop(fromPipe), RowsFromTop(fromFile)) << name;
    }
    TZvDIB bitmap;
    HoldPattern(bitmap, 3, 3, 24, 0);
    TMemoryStream bmp;
    // With no format given, the image is written as a bitmap.
    bitmap.SaveToStream(bmp);
    TPipeStream pipe(BytesOf(bmp));
    TZvDIB read;
    read.LoadFromStream(pipe);
    EXPECT_EQ(RowsFromTop(read), RowsFromTop(bitmap));
    EXPECT_EQ(read.GetFileFormat(), TZvImageFormat::Bitmap);
}

TEST(ImageFiles, AFailedReadLeavesTheStorageAsItWasAndReleasesEverything) {
    const Bytes png = FileBytes(Suite("basic/basn2c08.png"));
    // Each piece is long enough to be recognised, so the failure comes from the PNG or JPEG reader
    // and not from the check of the type. The JPEG piece announces a segment of 16 bytes and ends
    // right after that length.
    const struct {
        const char* name;
        Bytes data;
        const char* message;
    } cases[] = {
        {"truncated PNG", Bytes(png.begin(), png.begin() + long(png.size() / 2)),
         "TZvInternalDIB.LoadFromStream: PNG: the file ends early"},
        {"signature only", Bytes(png.begin(), png.begin() + 8),
         "TZvInternalDIB.LoadFromStream: PNG: the file ends early"},
        {"JPEG start only", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16},
         "TZvInternalDIB.LoadFromStream: JPEG: the file ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TZvInternalDIB storage;
        // The storage starts with an image in it, 2 lines of 4 bytes all set to 7, so that a
        // failed load which cleared or half filled it would show in the snapshot.
        test::HoldImage(storage, {3, 2, 8, BI_RGB, 4}, Bytes(8, 7));
        const test::TStorageSnapshot before(storage);
        const TLiveObjects live;
        TMemoryStream stream = StreamOf(c.data);
        EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>([&] { LoadImageFromStream(stream, storage); }),
                  c.message);
        EXPECT_EQ(test::TStorageSnapshot(storage), before);
        EXPECT_EQ(TLiveObjects(), live);
    }
}

// An 8 x 8 greyscale JPEG as libjpeg-turbo writes it.
const Bytes SmallJpeg = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
    0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10, 0x0E, 0x0D,
    0x0E, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1D, 0x28,
    0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5C, 0x4E, 0x40, 0x44, 0x57, 0x45, 0x37,
    0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62, 0x67, 0x68, 0x67, 0x3E, 0x4D, 0x71, 0x79, 0x70, 0x64, 0x78,
    0x5C, 0x65, 0x67, 0x63, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,
    0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0xFF,
    0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00,
    0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1,
    0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73,
    0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93,
    0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2,
    0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFF, 0xDA, 0x00, 0x08, 0x01,
    0x01, 0x00, 0x00, 0x3F, 0x00, 0xED, 0xA1, 0xD3, 0x6C, 0x6D, 0xF1, 0xE4, 0x59, 0x5B, 0xC5, 0x8F, 0xEE,
    0x44, 0xA3, 0xF9, 0x0A, 0xFF, 0xD9};

TEST(ImageFiles, EveryAcquisitionThatFailsInAPngOrJpegReadLeavesTheStorageAndLeaksNothing) {
    TZvDIB source;
    HoldPattern(source, 8, 8, 24, 0);
    TMemoryStream png;
    source.SaveToStream(png, TZvImageFormat::Png);
    // The same check runs once for each reader: a PNG written here and the small JPEG above.
    for (const Bytes& data : {BytesOf(png), SmallJpeg}) {
        int acquisitions = 0;
        {
            TZvInternalDIB storage;
            TMemoryStream stream = StreamOf(data);
            // A first load that must succeed, with the failure set far beyond the acquisitions it
            // makes; it serves only to count them.
            TScopedFailure counting(1000);
            LoadImageFromStream(stream, storage);
            acquisitions = FailureInjection::Acquisitions();
        }
        // With a count of 0 the loop below would not run and the test would pass without checking
        // anything.
        ASSERT_GT(acquisitions, 0);
        // Fails the first acquisition, then the second, and so on to the last, each time with a
        // new storage, so every point at which the load can run out of resources is tried.
        for (int n = 1; n <= acquisitions; ++n) {
            SCOPED_TRACE(n);
            TZvInternalDIB storage;
            const test::TStorageSnapshot before(storage);
            const TLiveObjects live;
            {
                TScopedFailure failure(n);
                TMemoryStream stream = StreamOf(data);
                EXPECT_THROW(LoadImageFromStream(stream, storage), EOutOfResources);
            }
            // Compared only after the inner block has closed: the stream is gone by then and no
            // failure is armed, so a difference can only come from the load.
            EXPECT_EQ(test::TStorageSnapshot(storage), before);
            EXPECT_EQ(TLiveObjects(), live);
        }
    }
}

TEST(ImageFiles, WhatIsNoImageTheLibraryReadsIsRefusedAsBefore) {
    // Longer than the 14 bytes of a bitmap file header, so the refusal is for the type and not for
    // missing data.
    TMemoryStream gif = StreamOf({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    TZvDIB dib;
    // Caught as the base class, with the actual class name in the compared text, so a change of
    // either the class or the message fails here.
    EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { dib.LoadFromStream(gif); }),
              "EZvDIBInvalidDIBFile: TZvInternalDIB.LoadFromFile: File type is invalid");
}

}  // namespace
}  // namespace zv
