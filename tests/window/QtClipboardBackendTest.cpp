/*
 * Checks the three conversions between bitmap files, packed DIB blocks and Qt images, then drives
 * the clipboard backend against the system clipboard of the running application. Test pictures
 * start as builders whose output is a whole bitmap file, and cutting off its 14-byte file header
 * gives the packed block to compare with. The backend tests share one fixture that clears the
 * clipboard around each test and compares live object counts, so a block left behind shows up as a
 * failure. Within an Open and Close pair the backend is expected to hand out one stable block, and
 * a later pair reads the clipboard again.
 */
#include "app/window/QtClipboardBackend.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <memory>

#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/Exceptions.h"
#include "platform/system/FailureInjection.h"
#include "platform/system/Streams.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

// The length is passed explicitly because image data contains zero bytes, at which a conversion
// from a plain C string would stop. The result owns its own copy, so a temporary argument is fine.
QByteArray AsQt(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

Bytes AsBytes(const QByteArray& b) {
    return Bytes(b.begin(), b.end());
}

// A 4 x 2 image of 8 bits whose own colour table has four entries.
TBmpBuilder FourColours() {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 4;
    b.Height = 2;
    // Without a count, an 8-bit image would have a full table of 256 entries. With 4 entries the
    // table takes 16 bytes, so the pixels start at 14 + 40 + 16 = 70 in the file and at 56 in the
    // packed block.
    b.ClrUsed = 4;
    b.ColorTable = TBmpBuilder::RampColors(4);
    b.Pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    return b;
}

// A 2 x 2 image of 32 bits with 8-8-8 bit fields.
TBmpBuilder Bitfields32() {
    TBmpBuilder b;
    b.BitCount = 32;
    b.Width = 2;
    b.Height = 2;
    b.Compression = BI_BITFIELDS;
    b.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    // Each pixel is stored blue, green, red and a fourth byte that none of the masks covers. The
    // three masks take 12 bytes behind a 40-byte header.
    b.Pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    return b;
}

// B with a later info header of Size bytes (the masks, if any, inside it).
TBmpBuilder Later(TBmpBuilder B, std::uint32_t Size) {
    // The builder arrives by value, so the caller's own builder keeps its header size.
    B.HeaderSize = Size;
    return B;
}

// A packed block has no bfOffBits, so a reader has to work out where the pixels start from the
// header and the table. That is why filler between table and pixels must go, while everything else
// stays byte for byte.
TEST(PackedDIBFromBitmapFile, IsTheFileWithoutItsFileHeaderWithThePixelsBehindTheColourTable) {
    TBmpBuilder gap = FourColours();
    // The filler value 0xEE occurs nowhere in the table or pixels, so any filler left in the
    // result makes the comparison fail.
    gap.Gap = {0xEE, 0xEE, 0xEE, 0xEE};
    TBmpBuilder core;
    core.HeaderSize = 12;
    core.BitCount = 1;
    core.Width = 3;
    // Entries behind a 12-byte header have three bytes and no reserved byte, so two colours take 6
    // bytes. The row of 3 one-bit pixels needs one byte and is padded to 4.
    core.ColorTable = {0, 0, 0, 255, 255, 255};
    core.Pixels = {0xA0, 0, 0, 0};
    TBmpBuilder v5 = Later(Bitfields32(), 124);
    TBmpBuilder v5Gap = v5;
    v5Gap.Gap = Bytes(8, 0xEE);
    // An embedded profile behind the pixels keeps its place behind them.
    TBmpBuilder v5Profile = Later(FourColours(), 124);
    v5Profile.ColorSpaceType = test::ProfileEmbedded;
    v5Profile.Profile = Bytes(6, 0xAA);
    TBmpBuilder v5ProfileGap = v5Profile;
    v5ProfileGap.Gap = Bytes(8, 0xEE);
    // A profile in the gap before the pixels moves behind them.
    TBmpBuilder v5ProfileBefore = Later(FourColours(), 124);
    v5ProfileBefore.ColorSpaceType = test::ProfileEmbedded;
    // One byte of filler comes before a profile of three bytes, so the profile does not start
    // right behind the colour table and has to be found through its offset in the header.
    v5ProfileBefore.Gap = {0xEE, 0xAA, 0xAA, 0xAA};
    Bytes profileBefore = v5ProfileBefore.Build();
    // Fields 112 and 116 of the 124-byte header hold the profile's offset and size, and the offset
    // counts from the start of the info header. Here it is 124 + 16 + 1 = 141: header, four table
    // entries, one filler byte. Once the gap is cut, the 8 pixel bytes occupy 140 to 147 and the
    // profile follows them.
    test::PutLE32At(profileBefore, 14 + 112, 124 + 4 * 4 + 1);
    test::PutLE32At(profileBefore, 14 + 116, 3);
    TBmpBuilder v5ProfileBehind = Later(FourColours(), 124);
    v5ProfileBehind.ColorSpaceType = test::ProfileEmbedded;
    v5ProfileBehind.Profile = {0xAA, 0xAA, 0xAA};
    Bytes truncatedV4 = Later(FourColours(), 108).Build();
    // The header still declares 108 bytes, but only 100 follow the file header. The conversion is
    // expected to pass them on unchanged and leave the refusal to the code that loads the block.
    truncatedV4.resize(14 + 100);
    TBmpBuilder os2 = FourColours();
    os2.HeaderSize = 64;

    const struct {
        const char* name;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"40-byte header", FourColours().Build(), test::WithoutFileHeader(FourColours().Build())},
        {"40-byte bit fields", Bitfields32().Build(), test::WithoutFileHeader(Bitfields32().Build())},
        {"pixels after a gap are moved up", gap.Build(), test::WithoutFileHeader(FourColours().Build())},
        {"core header", core.Build(), test::WithoutFileHeader(core.Build())},
        {"108-byte header as it is", Later(FourColours(), 108).Build(),
         test::WithoutFileHeader(Later(FourColours(), 108).Build())},
        {"56-byte header as it is", Later(Bitfields32(), 56).Build(),
         test::WithoutFileHeader(Later(Bitfields32(), 56).Build())},
        {"124-byte header, pixels after a gap moved up", v5Gap.Build(), test::WithoutFileHeader(v5.Build())},
        {"124-byte header, profile behind the pixels", v5Profile.Build(),
         test::WithoutFileHeader(v5Profile.Build())},
        {"124-byte header, gap cut and profile behind the pixels", v5ProfileGap.Build(),
         test::WithoutFileHeader(v5Profile.Build())},
        {"124-byte header, profile in the gap moved behind the pixels", profileBefore,
         test::WithoutFileHeader(v5ProfileBehind.Build())},
        {"truncated later header stays for the reader to refuse", truncatedV4,
         test::WithoutFileHeader(truncatedV4)},
        {"other header sizes stay", os2.Build(), test::WithoutFileHeader(os2.Build())},
        {"shorter than a file header", Bytes{'B', 'M', 0, 0}, Bytes{}},
    };
    // The case name is printed on failure because the byte dumps alone do not tell which layout
    // went wrong.
    for (const auto& c : cases)
        EXPECT_EQ(PackedDIBFromBitmapFile(AsQt(c.file)), c.expected) << c.name;
}

// Pixels placed by bfOffBits at or past the end: the file reader and Paste decide alike, a later header
// (whose pixels begin at bfOffBits) refused, a 40-byte one (whose pixels follow the table) taken.
TEST(PackedDIBFromBitmapFile, BfOffBitsPastTheEndIsRefusedOrTakenAsTheFileReaderDoes) {
    for (const std::uint32_t size : {40u, 124u}) {
        SCOPED_TRACE(size);
        TBmpBuilder file = Later(FourColours(), size);
        // Even the 124-byte variant is only 14 + 124 + 16 + 8 = 162 bytes long, so 5000 lies far
        // past the end for both sizes.
        file.OffBits = 5000;
        const Bytes bytes = file.Build();
        bool fileRefused = false, pasteRefused = false;
        try {
            TMemoryStream stream;
            stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
            // Writing leaves the position at the end, so it must go back to 0 before the file can
            // be loaded from its start.
            stream.SetPosition(0);
            TZvDIB loaded;
            loaded.LoadFromStream(stream);
        } catch (const Exception&) {
            fileRefused = true;
        }
        try {
            test::TTestBlock block(PackedDIBFromBitmapFile(AsQt(bytes)));
            TZvDIB pasted;
            pasted.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
        } catch (const Exception& e) {
            pasteRefused = true;
            EXPECT_EQ(e.Message(), "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data");
        }
        // Both routes are compared with the same condition, so a change that makes only one of
        // them stricter or more lenient fails here.
        EXPECT_EQ(fileRefused, size != 40);
        EXPECT_EQ(pasteRefused, size != 40);
    }
}

TEST(PackedDIBFromBitmapFile, ALaterHeaderLoadsAsTheFortyByteFileDoes) {
    for (std::uint32_t size : {108u, 124u}) {
        SCOPED_TRACE(size);
        TBmpBuilder file = Later(Bitfields32(), size);
        // Two filler bytes shift the pixels by half a pixel. If they were not removed, the colour
        // values below would come out displaced.
        file.Gap = {0xEE, 0xEE};
        const TPackedDIBBytes dib = PackedDIBFromBitmapFile(AsQt(file.Build()));
        test::TTestBlock block(dib);
        TZvDIB pasted;
        pasted.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
        const TZvDIBRecord& r = pasted.InternalDIB()->FDIB;
        EXPECT_EQ(r.Header.biBitCount, 24);
        // Loading turns the 32-bit pixels into 24 bits by dropping the byte without a mask. A row
        // of two pixels then has 6 bytes and is padded with two zeros to 8, which gives 16 bytes
        // for both rows.
        EXPECT_EQ(Bytes(r.Bits, r.Bits + 16), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
    }
}

// Builds the expected 40-byte info header field by field in little-endian order. SizeImage has to
// include the row padding: 3 pixels of 24 bits make 9 bytes, padded to 12, so two rows give 24.
Bytes Header(std::int32_t Width, std::int32_t Height, WORD BitCount, DWORD SizeImage, DWORD ClrUsed) {
    Bytes h;
    test::PutLE32(h, 40);
    test::PutLE32(h, std::uint32_t(Width));
    test::PutLE32(h, std::uint32_t(Height));
    test::PutLE16(h, 1);
    test::PutLE16(h, BitCount);
    test::PutLE32(h, BI_RGB);
    test::PutLE32(h, SizeImage);
    test::PutLE32(h, 3780);  // 96 dots per inch
    test::PutLE32(h, 3780);
    test::PutLE32(h, ClrUsed);
    test::PutLE32(h, 0);
    return h;
}

TEST(PackedDIBFromImage, IndexedImagesKeepTheirIndicesOthersBecomeTwentyFourBits) {
    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90)});
    const uchar indices[2][3] = {{0, 1, 2}, {2, 2, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            indexed.setPixel(x, y, indices[y][x]);
    // Nine pixels need a second byte in a one-bit row, so setting pixels 0 and 8 checks both the
    // first bit and the step into the next byte.
    QImage mono(9, 1, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    mono.setPixel(0, 0, 1);
    mono.setPixel(8, 0, 1);
    QImage rgb(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            rgb.setPixel(x, y, qRgb(x * 10 + y, x * 10 + y + 1, x * 10 + y + 2));
    QImage translucent(1, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(200, 100, 50, 255));
    // The expected headers hold a fixed 3780 dots per metre, whereas a new QImage takes its
    // resolution from a default. Setting it here keeps the comparison independent of the display.
    for (QImage* image : {&indexed, &mono, &rgb, &translucent}) {
        image->setDotsPerMeterX(3780);
        image->setDotsPerMeterY(3780);
    }

    // Joins header, colour table and pixel rows into one block. In the pixel lists below the
    // bottom row comes first: the indexed rows {0, 1, 2} and {2, 2, 1} become {2, 2, 1, 0, 0, 1,
    // 2, 0}. Colours are in blue, green, red order, so qRgb(10, 20, 30) is stored as 30, 20, 10,
    // 0.
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const struct {
        const char* name;
        QImage image;
        Bytes expected;
    } cases[] = {
        {"indexed", indexed,
         join({Header(3, 2, 8, 8, 3),
               {30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0},
               {2, 2, 1, 0, 0, 1, 2, 0}})},
        {"one bit becomes eight", mono,
         join(
             {Header(9, 1, 8, 12, 2), {0, 0, 0, 0, 255, 255, 255, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}})},
        {"true colour", rgb, join({Header(3, 2, 24, 24, 0), {3, 2, 1, 13, 12, 11, 23, 22, 21, 0, 0, 0,
                                                             2, 1, 0, 12, 11, 10, 22, 21, 20, 0, 0, 0}})},
        {"alpha is dropped", translucent, join({Header(1, 1, 24, 4, 0), {50, 100, 200, 0}})},
        {"null image", QImage(), Bytes{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackedDIBFromImage(c.image), c.expected) << c.name;
}

TEST(BitmapFileFromPackedDIB, PutsAFileHeaderInFrontOfTheBlock) {
    const Bytes core = [] {
        TBmpBuilder b;
        b.HeaderSize = 12;
        b.BitCount = 4;
        // A 12-byte header has no field for a colour count, so a 4-bit image needs its full table:
        // 16 entries of three bytes are 48.
        b.ColorTable.assign(48, 9);
        b.Pixels = {0x10, 0, 0, 0};
        return b.Build();
    }();
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"colour table", FourColours().Build()},
        {"bit fields", Bitfields32().Build()},
        {"core header", core},
        {"108-byte header", Later(FourColours(), 108).Build()},
    };
    for (const auto& c : cases) {
        // Cutting the file header and putting it back must reproduce the file exactly, including a
        // bfOffBits that fits each header and table size.
        const Bytes dib = test::WithoutFileHeader(c.file);
        EXPECT_EQ(AsBytes(BitmapFileFromPackedDIB(dib.data(), dib.size())), c.file) << c.name;
    }
    // Failure is reported by an empty result and not by an exception. The 64-byte header that the
    // opposite conversion passes through is refused here.
    const Bytes os2 = test::WithoutFileHeader(Later(FourColours(), 64).Build());
    EXPECT_TRUE(BitmapFileFromPackedDIB(os2.data(), os2.size()).isEmpty());
    Bytes shortTable = test::WithoutFileHeader(FourColours().Build());
    shortTable.resize(50);  // the header and 2.5 of its 4 entries
    EXPECT_TRUE(BitmapFileFromPackedDIB(shortTable.data(), shortTable.size()).isEmpty());
}

// The system clipboard for a test: empty at the start and at the end.
class QtClipboardBackend : public ::testing::Test {
  protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void TearDown() override {
        // The clipboard outlives the fixture and may still hold offered data, so it is cleared
        // before the counts are compared. Backends and blocks local to the test body are already
        // destroyed by then.
        QGuiApplication::clipboard()->clear();
        EXPECT_EQ(test::TLiveObjects(), FBefore);
    }
    static void Offer(const char* Type, const QByteArray& Data) {
        // The clipboard takes ownership of the QMimeData, so it must be created on the heap and
        // not deleted here.
        auto* mime = new QMimeData;
        mime->setData(QLatin1String(Type), Data);
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    // PNG is lossless, so tests can compare decoded pixels exactly with those of the source image.
    static QByteArray Png(const QImage& Image) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        Image.save(&buffer, "PNG");
        return png;
    }

  private:
    // Initialised when the fixture is constructed, before SetUp and the test body, so it counts
    // what existed before the test created anything.
    const test::TLiveObjects FBefore;
};

TEST_F(QtClipboardBackend, ADIBGoesOutAsABitmapFileAndAPngAndComesBackTheSame) {
    const Bytes file = FourColours().Build();
    {
        TClipboard clipboard(std::make_unique<TQtClipboardBackend>());
        // The block passes to the clipboard, so the test does not free it.
        clipboard.SetAsHandle(CF_DIB, test::NewBlock(test::WithoutFileHeader(file)));

        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_EQ(mime->formats(), (QStringList{"image/bmp", "image/png"}));
        EXPECT_EQ(AsBytes(mime->data("image/bmp")), file);
        const QImage png = QImage::fromData(mime->data("image/png"), "PNG");
        ASSERT_EQ(png.size(), QSize(4, 2));
        const Bytes bottomUp = FourColours().Pixels;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // The builder stores the bottom row first while QImage counts from the top. For x
                // = 0, y = 0 the index is (1 - 0) * 4 + 0 = 4, which holds palette entry 3, so the
                // expected colour is qRgb(5, 4, 3).
                const int i =
                    bottomUp[std::size_t((1 - y) * 4 + x)];  // RampColors: (blue i, green i + 1, red i + 2)
                EXPECT_EQ(png.pixel(x, y), qRgb(i + 2, i + 1, i)) << x << ", " << y;
            }

        EXPECT_TRUE(clipboard.HasFormat(CF_DIB));
        EXPECT_EQ(test::BlockBytes(clipboard.GetAsHandle(CF_DIB)), test::WithoutFileHeader(file));
    }
    // The toolkit keeps what was offered after the backend has gone.
    EXPECT_EQ(AsBytes(QGuiApplication::clipboard()->mimeData()->data("image/bmp")), file);
}

TEST_F(QtClipboardBackend, ReadsABitmapFileInPreferenceToOtherImageTypes) {
    auto* mime = new QMimeData;
    // The PNG is offered first and has another size than the bitmap, so the result shows that the
    // choice depends on the type and not on the order of the offer.
    mime->setData("image/png", Png(QImage(5, 5, QImage::Format_RGB32)));
    mime->setData("image/bmp", AsQt(Later(FourColours(), 124).Build()));
    QGuiApplication::clipboard()->setMimeData(mime);

    TQtClipboardBackend backend;
    backend.Open();
    EXPECT_EQ(test::BlockBytes(backend.GetData(CF_DIB)),
              test::WithoutFileHeader(Later(FourColours(), 124).Build()));
    backend.Close();
}

TEST_F(QtClipboardBackend, DecodesOtherImageTypesIntoAPackedDIB) {
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(1, 2, 3));
    image.setPixel(1, 0, qRgb(4, 5, 6));
    // The resolution travels inside the PNG and ends up in the DIB header, so it is set explicitly
    // to survive the round trip unchanged.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    const QByteArray png = Png(image);
    // The second name belongs to no known format, so decoding has to go by the content of the
    // data.
    for (const char* type : {"image/png", "image/x-other-name"}) {
        SCOPED_TRACE(type);
        Offer(type, png);
        // A new backend for each type makes sure that no block from the previous pass can answer
        // the request.
        TQtClipboardBackend backend;
        EXPECT_TRUE(backend.HasFormat(CF_DIB));
        EXPECT_EQ(test::BlockBytes(backend.GetData(CF_DIB)), PackedDIBFromImage(image));
    }
}

TEST_F(QtClipboardBackend, DecodesImagesOverQtsOwnAllocationLimit) {
    // 5800 x 5800 at 4 bytes a pixel is over the 128 MiB that Qt allows by default.
    QImage image(5800, 5800, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    image.setPixel(5799, 0, qRgb(40, 50, 60));
    Offer("image/png", Png(image));
    // Frees the source pixels, about 134 MB, before the backend decodes a second copy of the
    // picture.
    image = QImage();
    TQtClipboardBackend backend;
    HGLOBAL block = backend.GetData(CF_DIB);
    ASSERT_NE(block, nullptr);
    const TGlobalLock lock(block);
    // The size is a lower bound because a global block may be larger than what was asked for.
    ASSERT_GE(lock.Size(), 40u + 3u * 5800 * 5800);
    EXPECT_EQ(test::GetLE32(Bytes(lock.Bytes(), lock.Bytes() + 12), 4), 5800u);
    // A 24-bit row has 5800 * 3 = 17400 bytes, already a multiple of 4 and so without padding. The
    // top row is stored last, which puts its rightmost pixel in the final three bytes of the
    // picture.
    const std::uint8_t* topRight = lock.Bytes() + 40 + std::size_t(5799) * 17400 + 3 * 5799;  // bottom-up
    EXPECT_EQ(Bytes(topRight, topRight + 3), (Bytes{60, 50, 40}));
}

TEST_F(QtClipboardBackend, AnImageOverThePixelLimitIsRefusedByItsDeclaredSize) {
    Offer("image/png", AsQt(test::PngWithoutPixels(100000, 100000)));
    TQtClipboardBackend backend;
    // The data declares 10,000,000,000 pixels but contains none, so the refusal has to come from
    // the declared size before memory for the pixels is requested.
    EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>([&] { backend.GetData(CF_DIB); }),
              "TZvInternalDIB.LoadFromStream: Too Many Pixels");
    // A GIF's screen and first image of 65535 x 65535, as far as the toolkit reads for the size.
    const Bytes gif = {'G', 'I', 'F', '8',  '9',  'a',  0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0, ',', 0,
                       0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0,    2,    2,    0x4C, 0x01, 0, ';'};
    Offer("image/gif", AsQt(gif));
    EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>([&] { backend.GetData(CF_DIB); }),
              "TQtClipboardBackend.GetData: Too Many Pixels");
}

TEST_F(QtClipboardBackend, AnEmptyClipboardOrOneWithoutImagesHasNoDIB) {
    TQtClipboardBackend backend;
    EXPECT_FALSE(backend.HasFormat(CF_DIB));
    EXPECT_EQ(backend.GetData(CF_DIB), nullptr);
    Offer("text/plain", "not a picture");
    EXPECT_FALSE(backend.HasFormat(CF_DIB));
    EXPECT_EQ(backend.GetData(CF_DIB), nullptr);
    Offer("image/png", "not a PNG either");
    // The type promises an image but the content cannot be decoded. That gives a null handle, as
    // for an absent image, whereas a picture with too many pixels raises an exception.
    EXPECT_EQ(backend.GetData(CF_DIB), nullptr);
}

TEST_F(QtClipboardBackend, ABlockStaysValidInItsBracketAndIsReadAfreshInTheNext) {
    Offer("image/bmp", AsQt(FourColours().Build()));
    TQtClipboardBackend backend;
    backend.Open();
    HGLOBAL first = backend.GetData(CF_DIB);
    Offer("image/bmp", AsQt(Bitfields32().Build()));
    // The clipboard has changed meanwhile, but a handle given out in this bracket may still be in
    // use, so the same block must come back with its old content.
    EXPECT_EQ(backend.GetData(CF_DIB), first);
    EXPECT_EQ(test::BlockBytes(first), test::WithoutFileHeader(FourColours().Build()));
    backend.Close();
    backend.Open();
    EXPECT_EQ(test::BlockBytes(backend.GetData(CF_DIB)), test::WithoutFileHeader(Bitfields32().Build()));
    backend.Close();
}

TEST_F(QtClipboardBackend, WithoutMemoryForTheBlockReadingFailsAndKeepsTheBlockItHad) {
    Offer("image/bmp", AsQt(FourColours().Build()));
    TQtClipboardBackend backend;
    backend.Open();
    HGLOBAL had = backend.GetData(CF_DIB);
    backend.Close();
    Offer("image/bmp", AsQt(Bitfields32().Build()));
    backend.Open();
    try {
        // The injected failure ends with the try block, before the handler runs, so the second
        // read further down can allocate again.
        const TScopedFailure failure(1, unsigned(TResourceKind::GlobalBlock));
        backend.GetData(CF_DIB);
        FAIL() << "no exception";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "TQtClipboardBackend.GetData: Out Of Memory");
    }
    // The earlier block must survive the failed read, which means it may be released only after
    // its replacement has been allocated.
    EXPECT_EQ(test::BlockBytes(had), test::WithoutFileHeader(FourColours().Build()));
    EXPECT_EQ(test::BlockBytes(backend.GetData(CF_DIB)), test::WithoutFileHeader(Bitfields32().Build()));
    backend.Close();
}

TEST_F(QtClipboardBackend, PasteTakesThePictureFromTheSystemClipboard) {
    QImage image(3, 1, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0)});
    image.setPixel(0, 0, 1);
    image.setPixel(1, 0, 0);
    image.setPixel(2, 0, 1);
    Offer("image/png", Png(image));
    TClipboard clipboard(std::make_unique<TQtClipboardBackend>());
    TZvDIB pasted;
    pasted.Assign(&clipboard);
    // Assign opens the clipboard for itself, so a count other than zero would mean that it had
    // left it open.
    EXPECT_EQ(clipboard.OpenCount(), 0);
    const TZvDIBRecord& r = pasted.InternalDIB()->FDIB;
    EXPECT_EQ(pasted.GetWidth(), 3);
    EXPECT_EQ(r.Header.biBitCount, 8);
    EXPECT_EQ(r.Header.biClrUsed, 2u);
    // RGBQUAD is ordered blue, green, red, reserved, so this is the pure red of entry 0. Palette
    // order and indices have to survive the way through PNG.
    EXPECT_EQ(r.Colors[0], (RGBQUAD{0, 0, 255, 0}));
    EXPECT_EQ(Bytes(r.Bits, r.Bits + 3), (Bytes{1, 0, 1}));
}

TEST_F(QtClipboardBackend, ABlockThatIsNoDIBIsRefusedAndStaysTheCallers) {
    Offer("text/plain", "kept");
    TQtClipboardBackend backend;
    // The first four bytes declare a header of 108 bytes, yet the block has only 7. It must be
    // refused before the clipboard is touched, so the text offered earlier is still there
    // afterwards.
    test::TTestBlock block(Bytes{108, 0, 0, 0, 1, 2, 3});
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { backend.SetData(CF_DIB, block.Get()); }),
              "TQtClipboardBackend.SetData: Invalid Clipboard Data");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    EXPECT_EQ(test::BlockBytes(block.Get()), (Bytes{108, 0, 0, 0, 1, 2, 3}));
}

TEST_F(QtClipboardBackend, OtherFormatsStayInTheProcess) {
    TQtClipboardBackend backend;
    HGLOBAL block = test::NewBlock(Bytes{1, 2, 3});
    backend.SetData(2, block);
    EXPECT_TRUE(backend.HasFormat(2));
    // The very same handle comes back, not a copy, so the backend owns the block after SetData and
    // the test must not free it.
    EXPECT_EQ(backend.GetData(2), block);
    const QMimeData* system = QGuiApplication::clipboard()->mimeData();
    // A cleared clipboard may report no data object at all or one without formats, and both mean
    // that nothing was published.
    EXPECT_TRUE(system == nullptr || system->formats().isEmpty());
    // Clear also has to release the block, since the live object count is compared once the test
    // is over.
    backend.Clear();
    EXPECT_FALSE(backend.HasFormat(2));
}

}  // namespace
}  // namespace zv
