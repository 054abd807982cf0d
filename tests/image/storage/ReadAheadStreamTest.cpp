#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "image/storage/ImageLoader.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/ReadAheadStream.h"
#include "platform/system/Exceptions.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

// A memory stream that counts the reads it is asked for.
class TCountingStream : public TMemoryStream {
  public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        ++Reads;
        return TMemoryStream::Read(Buffer, Count);
    }
    int Reads = 0;
};

// Random reads and seeks of every kind give what the stream behind gives, bytes, counts and positions,
// from any starting position, and the stream behind stands where the reader stopped once given back.
TEST(ReadAheadStream, ReadsAndSeeksAsTheStreamBehindIt) {
    std::mt19937 random(24);
    Bytes content(3 * TReadAheadStream::BlockSize + 123);
    for (std::uint8_t& b : content)
        b = std::uint8_t(random());
    const std::int64_t size = std::int64_t(content.size());
    for (int round = 0; round < 200; ++round) {
        TMemoryStream plain, behind;
        test::FillStream(plain, content);
        test::FillStream(behind, content);
        const std::int64_t start = std::int64_t(random() % 100);
        plain.Seek(start, soFromBeginning);
        behind.Seek(start, soFromBeginning);
        TReadAheadStream ahead(behind, start);
        for (int step = 0; step < 40; ++step) {
            const int kind = int(random() % 8);
            if (kind < 5) {
                const std::int64_t count =
                    kind == 0 ? std::int64_t(random() % (2 * TReadAheadStream::BlockSize)) : random() % 64;
                Bytes want(std::size_t(count) + 1, 0), got(std::size_t(count) + 1, 0);
                ASSERT_EQ(ahead.Read(got.data(), count), plain.Read(want.data(), count));
                ASSERT_EQ(got, want);
            } else {
                const auto origin = TSeekOrigin(random() % 3);
                const std::int64_t offset =
                    std::int64_t(random() % (size + 40)) - (origin == soFromBeginning ? 0 : size / 2);
                ASSERT_EQ(ahead.Seek(offset, origin), plain.Seek(offset, origin));
            }
            ASSERT_EQ(ahead.GetPosition(), plain.GetPosition());
        }
        ASSERT_TRUE(ahead.GiveBackReadAhead());
        ASSERT_EQ(behind.GetPosition(), plain.GetPosition());
    }
}

// A bitmap's headers, colour table and first bytes come from one read, the rest of its pixels from one
// more; the stream is left behind its last pixel byte, as without reading ahead.
TEST(ReadAheadStream, ABitmapTakesTwoReadsAndLeavesTheStreamBehindItsPixels) {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 200;
    b.Height = 200;
    b.ColorTable = TBmpBuilder::RampColors(256);
    b.Pixels.assign(200 * 200, 7);
    Bytes file = b.Build();
    const std::size_t length = file.size();
    file.insert(file.end(), {0xEE, 0xEE});
    TCountingStream stream;
    test::FillStream(stream, file);
    TZvInternalDIB dib;
    LoadImageFromStream(stream, dib);
    EXPECT_EQ(stream.Reads, 2);
    EXPECT_EQ(stream.GetPosition(), std::int64_t(length));
    EXPECT_EQ(dib.FDIB.Bits[200 * 200 - 1], 7);

    // A load that fails leaves the stream where its reader stopped, not where the block read ahead ended:
    // bytes of no other kind are read as a bitmap, refused after its 14-byte file header.
    TCountingStream refused;
    test::FillStream(refused, Bytes(3 * TReadAheadStream::BlockSize, 0x5A));
    refused.Seek(5, soFromBeginning);
    TZvInternalDIB unchanged;
    EXPECT_ANY_THROW(LoadImageFromStream(refused, unchanged));
    EXPECT_EQ(refused.GetPosition(), 5 + 14);

    // A pipe cannot be read ahead of the image: it is read as before.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), ssize_t(file.size()));
    ::close(ends[1]);
    TFileStream pipe(ends[0]);
    TZvInternalDIB fromPipe;
    LoadImageFromStream(pipe, fromPipe);
    EXPECT_EQ(fromPipe.FDIB.Header, dib.FDIB.Header);
    std::uint8_t rest[4];
    EXPECT_EQ(pipe.Read(rest, 4), 2) << "the bytes after the image stay in the pipe";
}

// A file that claims far more pixels than it holds fails as it is read, and no memory is had from the
// system for the pixels it does not hold.
TEST(ReadAheadStream, AFileClaimingMorePixelsThanItHoldsGetsNoMemoryForThem) {
    TBmpBuilder b;
    b.Width = 4000;
    b.Height = 4000;
    b.Pixels.assign(100, 1);
    b.FileSize = 54 + 3 * 4000 * 4000;
    const Bytes file = b.Build();
    const std::string name = test::WriteTempFile("claim.bmp", file);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    TFileStream stream(name, fmOpenRead);
    TZvInternalDIB dib;
    EXPECT_THROW(LoadImageFromStream(stream, dib), EReadError);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::remove(name.c_str());
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 1000) << "pages had for 48 MB that the file does not hold";
}

}  // namespace
}  // namespace zv
