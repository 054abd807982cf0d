#include "image/storage/ImageLoader.h"

#include <algorithm>
#include <cstring>

#include "image/storage/ImageFormats.h"
#include "image/storage/JpegReader.h"
#include "image/storage/PngReader.h"
#include "image/storage/ReadAheadStream.h"

namespace zv {

namespace {

// A stream that gives the bytes already read from a stream that cannot seek back, then the rest of it.
class TPrefixedStream : public TStream {
  public:
    TPrefixedStream(TStream& Rest, const std::uint8_t* Prefix, std::size_t Count)
        : FRest(Rest), FCount(Count) {
        std::memcpy(FPrefix, Prefix, Count);
    }
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        if (Count <= 0) return 0;
        const std::size_t n = std::min<std::size_t>(FCount - FAt, std::size_t(Count));
        std::memcpy(Buffer, FPrefix + FAt, n);
        FAt += n;
        if (std::int64_t(n) == Count) return Count;
        const std::int64_t rest = FRest.Read(static_cast<std::uint8_t*>(Buffer) + n, Count - std::int64_t(n));
        return std::int64_t(n) + std::max<std::int64_t>(rest, 0);
    }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override { return FRest.Write(Buffer, Count); }
    // Like the stream behind it, it cannot seek: readers skip by reading.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

  private:
    TStream& FRest;
    std::uint8_t FPrefix[SniffLength];
    std::size_t FCount;
    std::size_t FAt = 0;
};

void LoadAs(TZvImageFormat Format, TStream& Stream, TZvInternalDIB& Storage) {
    switch (Format) {
        case TZvImageFormat::Png:
            return ReadPngImage(Stream, Storage);
        case TZvImageFormat::Jpeg:
            return ReadJpegImage(Stream, Storage);
        case TZvImageFormat::Bitmap:
            break;
    }
    Storage.LoadFromStream(Stream);
}

TZvImageFormat SniffFormat(TStream& Stream, std::uint8_t (&Head)[SniffLength], std::size_t& Count) {
    Count = 0;
    while (Count < SniffLength) {
        const std::int64_t got = Stream.Read(Head + Count, std::int64_t(SniffLength - Count));
        if (got <= 0) break;
        Count += std::size_t(got);
    }
    return SniffImageFormat(Head, Count);
}

}  // namespace

void LoadImageFromStream(TStream& Stream, TZvInternalDIB& Storage) {
    const std::int64_t start = Stream.Seek(0, soFromCurrent);
    std::uint8_t head[SniffLength];
    std::size_t count = 0;
    if (start >= 0) {
        // The format's first bytes, the headers and the colour table come from one read, and the reader
        // leaves the stream where it stopped reading, when it fails too.
        TReadAheadStream ahead(Stream, start);
        try {
            const TZvImageFormat format = SniffFormat(ahead, head, count);
            ahead.Seek(start, soFromBeginning);  // within what was read ahead
            LoadAs(format, ahead, Storage);
        } catch (...) {
            ahead.GiveBackReadAhead();
            throw;
        }
        // The image is loaded: a stream that cannot seek back now stays ahead, as one read in blocks does.
        (void)ahead.GiveBackReadAhead();
        return;
    }
    const TZvImageFormat format = SniffFormat(Stream, head, count);
    TPrefixedStream prefixed(Stream, head, count);
    LoadAs(format, prefixed, Storage);
}

}  // namespace zv
