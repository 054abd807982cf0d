// The pixel limit of both readers: an image at the limit loads, one pixel more is refused with the limit's
// message before any pixel memory is asked for, and the files that claim enormous images are refused at
// the default limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/ScopedMaxPixels.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;
using test::TScopedMaxPixels;

// The header makes the claims under test; table and pixels are zeros. A core header (size 12)
// takes 3-byte colour entries, others 4-byte ones, so 8 bits give 3 << 8 = 768 or 4 << 8 = 1024
// bytes. Sixteen bytes a row hold the 8-bit cases; 7 pixels at 24 or 32 bits need more, but those
// files are to be refused before their pixels are read.
Bytes Image(std::int32_t Width, std::int32_t Height, std::uint16_t BitCount = 8,
            std::uint32_t HeaderSize = 40) {
    TBmpBuilder b;
    b.HeaderSize = HeaderSize;
    b.Width = Width;
    b.Height = Height;
    b.BitCount = BitCount;
    if (BitCount <= 8) b.ColorTable = Bytes((HeaderSize == 12 ? 3 : 4) << BitCount, 0);
    b.Pixels = Bytes(std::size_t(16 * (Height < 0 ? -Height : Height)), 0);
    return b.Build();
}

// What each reader makes of the file: "" when it loads, else the message; Acquisitions counts the
// pixel memory asked for.
struct TOutcome {
    std::string FileReader, PackedReader;
    int FileAcquisitions = 0, PackedAcquisitions = 0;
};

// Gives the same file to both readers, each with a fresh DIB: once as a stream, once as a global
// block without the file header.
TOutcome Load(const Bytes& File) {
    TOutcome outcome;
    auto attempt = [](const std::function<void(TZvInternalDIB&)>& Read, std::string& Message,
                      int& Acquisitions) {
        TZvInternalDIB dib;
        FailureInjection::FailNth(1 << 30, unsigned(TResourceKind::FileMapping));  // counts, never fails
        // Only the invalid-image error becomes a message; any other exception leaves the lambda
        // and fails the test.
        try {
            Read(dib);
        } catch (const EZvDIBInvalidDIB& e) {
            Message = e.Message();
        }
        Acquisitions = FailureInjection::Acquisitions();
        FailureInjection::Disarm();
    };
    TMemoryStream stream;
    test::FillStream(stream, File);
    attempt([&](TZvInternalDIB& dib) { dib.LoadFromStream(stream); }, outcome.FileReader,
            outcome.FileAcquisitions);
    const test::TTestBlock block(test::WithoutFileHeader(File));
    attempt([&](TZvInternalDIB& dib) { dib.LoadFromClipboardFormat(block.Get()); }, outcome.PackedReader,
            outcome.PackedAcquisitions);
    return outcome;
}

// The prefix tells which reader refused the file, so a test also sees that the expected path
// reported it.
constexpr const char* FileLimit = "TZvInternalDIB.LoadFromStream: Too Many Pixels";
constexpr const char* PackedLimit = "TZvDIB.LoadFromClipboardFormat: Too Many Pixels";

// The limit counts pixels, whatever their depth: 4 x 3 = 12 is allowed, 13 x 1 = 13 and 7 x 2 = 14
// are not. A top-down height counts by its magnitude, as a signed product such as 1 x -13 would
// slip under the limit.
TEST(PixelLimit, AnImageAtTheLimitLoadsOneOverIsRefusedBeforeItsPixelMemory) {
    const TScopedMaxPixels limit(12);
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    } cases[] = {
        {"4 x 3 at the limit", Image(4, 3), false},
        {"13 x 1 one over", Image(13, 1), true},
        {"top-down 4 x -3 at the limit", Image(4, -3), false},
        {"top-down 1 x -13 one over", Image(1, -13), true},
        {"core header 5 x 3 over", Image(5, 3, 8, 12), true},
        {"24 bits 7 x 2 over", Image(7, 2, 24), true},
        {"32 bits 7 x 2 over, before the expansion", Image(7, 2, 32), true},
    };
    const test::TLiveObjects before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome outcome = Load(c.file);
        EXPECT_EQ(outcome.FileReader, c.refused ? FileLimit : "");
        EXPECT_EQ(outcome.PackedReader, c.refused ? PackedLimit : "");
        if (c.refused) {
            EXPECT_EQ(outcome.FileAcquisitions, 0);
            EXPECT_EQ(outcome.PackedAcquisitions, 0);
        }
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// The first claim shows why the product must not be cut to 32 bits: 40 x (2^31 - 1) is
// 85899345880, whose low 32 bits read as -40, below any positive limit.
TEST(PixelLimit, FilesClaimingEnormousImagesAreRefusedAtTheDefault) {
    EXPECT_EQ(GetMaxPixels(), DefaultMaxPixels);
    EXPECT_EQ(DefaultMaxPixels, 268435456);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t bytes;
    } cases[] = {
        {"RLE8 40 x (2^31 - 1)", test::TallRle8File(), 1016},
        {"RLE4 (2^31 - 1) x 1", test::WideRle4File(), 122},
        {"core header 65535 x 32767", test::HugeCoreFile(), 858},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.file.size(), c.bytes);
        const TOutcome outcome = Load(c.file);
        EXPECT_EQ(outcome.FileReader, FileLimit);
        EXPECT_EQ(outcome.PackedReader, PackedLimit);
        EXPECT_EQ(outcome.FileAcquisitions + outcome.PackedAcquisitions, 0);
    }
}

// A refused value must leave the limit as it was. The last check also relies on no earlier test
// leaving its own limit set.
TEST(PixelLimit, OnlyAPositiveLimitCanBeSet) {
    for (std::int64_t bad : {std::int64_t(0), std::int64_t(-1)})
        EXPECT_THROW(SetMaxPixels(bad), EZvDIBInvalidDIBPara);
    EXPECT_EQ(GetMaxPixels(), DefaultMaxPixels);
}

}  // namespace
}  // namespace zv
