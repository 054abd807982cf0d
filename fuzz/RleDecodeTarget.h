// A run-length decoder on arbitrary streams, as the RLE8 and RLE4 targets run it. The input's first three
// bytes give the image: width - 1, height - 1 (so both from 1 to 256, which keeps a run fast) and, in bit 0
// of the third byte, a top-down image, in bit 1 a colour table whose entry 0 is not black; the rest is the
// stream, handed to the decoder in place, so that the address sanitizer sees any read past its end.
//
// The decoder must agree with a plain model of the stream rules, pixel by pixel and message by message;
// what it decodes must have the size and header of an uncompressed image and zero line padding; encoding
// that image again and decoding the result must give back every pixel; a decoder straight to 24 bits must
// give what decoding and expanding give, or the same message; and nothing may leak.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/ImageChecks.h"
#include "image/convert/Converters.h"
#include "image/storage/PixelMemory.h"

namespace zv::fuzz {

struct TRleFormat {
    WORD BitCount;      // 8 or 4
    DWORD Compression;  // BI_RLE8 or BI_RLE4
    const char* Name;   // the decoder's name, which begins its messages
    int FirstMessage;   // the number of its first "Bad RLE Data" message: 1 for RLE8, 5 for RLE4
    void (*Decode)(const TZvDIBRecord&, TZvDIBRecord&);
    void (*Encode)(const TZvDIBRecord&, TZvDIBRecord&);
    void (*DecodeToTrueColor)(const TZvDIBRecord&, TZvDIBRecord&);  // none for RLE4
};

inline constexpr std::size_t RleInputHeader = 3;

// The decoded image as rows of pixel values, or the message of the failure.
struct TModelResult {
    std::vector<std::vector<std::uint8_t>> Rows;  // Rows[y][x], x up to the column bound
    std::optional<std::string> Failure;
};

// The stream rules, one pixel at a time: codes are checked before anything is written, a run may end at
// the column bound (the width, rounded up to even for RLE4), a delta may land on the bound or on row H,
// and running out of stream fails with the decoder's end-of-data message.
inline TModelResult DecodeModel(const TRleFormat& Format, std::int64_t Width, std::int64_t Height,
                                const std::uint8_t* Stream, std::size_t Length) {
    const bool nibbles = Format.BitCount == 4;
    const std::int64_t bound = nibbles ? (Width + 1) / 2 * 2 : Width;
    TModelResult result;
    result.Rows.assign(std::size_t(Height), std::vector<std::uint8_t>(std::size_t(bound), 0));
    const std::string prefix = std::string(Format.Name) + ": ";
    auto bad = [&](int check) {
        return prefix + "Bad RLE Data " + std::to_string(Format.FirstMessage + check);
    };
    std::size_t at = 0;
    auto have = [&](std::size_t count) { return Length - at >= count; };
    std::int64_t x = 0, y = 0;
    for (;;) {
        if (!have(2)) {
            result.Failure = prefix + "Unexpected End of RLE Data";
            return result;
        }
        const std::uint8_t first = Stream[at], second = Stream[at + 1];
        at += 2;
        if (first != 0) {
            if (x + first > bound || y >= Height) {
                result.Failure = bad(3);
                return result;
            }
            for (int j = 0; j < first; ++j)
                result.Rows[y][x + j] = nibbles ? (j % 2 == 0 ? second >> 4 : second & 15) : second;
            x += first;
        } else if (second == 0) {
            x = 0;
            if (++y > Height) {
                result.Failure = bad(0);
                return result;
            }
        } else if (second == 1) {
            return result;
        } else if (second == 2) {
            if (!have(2)) {
                result.Failure = prefix + "Unexpected End of RLE Data";
                return result;
            }
            x += Stream[at];
            y += Stream[at + 1];
            at += 2;
            if (x > bound || y > Height) {
                result.Failure = bad(1);
                return result;
            }
        } else {
            if (x + second > bound || y >= Height) {
                result.Failure = bad(2);
                return result;
            }
            const std::size_t dataBytes = nibbles ? (second + 1) / 2 : second;
            const std::size_t padded = (dataBytes + 1) / 2 * 2;
            if (!have(padded)) {
                result.Failure = prefix + "Unexpected End of RLE Data";
                return result;
            }
            for (int i = 0; i < second; ++i) {
                const std::uint8_t byte = Stream[at + (nibbles ? i / 2 : i)];
                result.Rows[y][x + i] = nibbles ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte;
            }
            at += padded;
            x += second;
        }
    }
}

// The pixel value at column X of a row of uncompressed pixels.
inline std::uint8_t PixelAt(const std::uint8_t* Row, std::int64_t X, WORD BitCount) {
    if (BitCount == 8) return Row[X];
    return X % 2 == 0 ? Row[X / 2] >> 4 : Row[X / 2] & 15;
}

// A destination record's pixel memory, released when it goes.
struct TDecoded {
    TZvDIBRecord Record;
    ~TDecoded() {
        try {
            ReleasePixels(Record);
        } catch (const EZvDIBAssert&) {
        }
    }
};

inline int RunRleTarget(const TRleFormat& Format, const std::uint8_t* Data, std::size_t Size) {
    if (Size < RleInputHeader) return 0;
    const std::int64_t width = std::int64_t(Data[0]) + 1;
    const std::int64_t height = std::int64_t(Data[1]) + 1;
    const bool topDown = (Data[2] & 1) != 0;
    const std::uint8_t* stream = Data + RleInputHeader;
    const std::size_t length = Size - RleInputHeader;

    const TLiveCounts before;
    {
        TZvDIBRecord source;
        BITMAPINFOHEADER& h = source.Header;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = LONG(width);
        h.biHeight = LONG(topDown ? -height : height);
        h.biPlanes = 1;
        h.biBitCount = Format.BitCount;
        h.biCompression = Format.Compression;
        h.biSizeImage = DWORD(length);
        h.biClrUsed = DWORD(ColorCountOf(Format.BitCount));
        for (int i = 0; i < MaxColorTableEntries; ++i)
            source.Colors[i] = RGBQUAD{BYTE(i), BYTE(3 * i), BYTE(7 * i), 0};
        if (Data[2] & 2) source.Colors[0] = RGBQUAD{5, 0, 250, 0};
        source.Size = std::int32_t(length);
        source.Bits = const_cast<std::uint8_t*>(stream);  // only read

        const TModelResult model = DecodeModel(Format, width, height, stream, length);
        if (Format.DecodeToTrueColor != nullptr) {
            TDecoded straight;
            try {
                Format.DecodeToTrueColor(source, straight.Record);
                Require(!model.Failure.has_value(), "the decoder to 24 bits accepts what the model refused");
                TDecoded indexes, expanded;
                Format.Decode(source, indexes.Record);
                Convert8BitRGBToTrueColor(indexes.Record, expanded.Record);
                Require(straight.Record.Size == expanded.Record.Size &&
                            std::memcmp(straight.Record.Bits, expanded.Record.Bits,
                                        std::size_t(expanded.Record.Size)) == 0,
                        "decoding to 24 bits gives the pixels of decoding and expanding");
                Require(std::memcmp(&straight.Record.Header, &expanded.Record.Header,
                                    sizeof(BITMAPINFOHEADER)) == 0,
                        "decoding to 24 bits gives the header of decoding and expanding");
            } catch (const EZvDIBInvalidDIB& e) {
                Require(model.Failure.has_value() && e.Message() == *model.Failure,
                        "the decoder to 24 bits fails with the model's message");
                Require(straight.Record.Bits == nullptr,
                        "a failed decoding leaves the destination untouched");
                Require(TLiveCounts() == before, "a failed decoding releases its pixel memory");
            }
        }
        TDecoded decoded;
        try {
            Format.Decode(source, decoded.Record);
        } catch (const EZvDIBInvalidDIB& e) {
            Require(model.Failure.has_value(), "the model decodes what the decoder refused");
            Require(e.Message() == *model.Failure, "the decoder's message is the model's");
            Require(decoded.Record.Bits == nullptr, "a failed decoding leaves the destination untouched");
            Require(TLiveCounts() == before, "a failed decoding releases its pixel memory");
            return 0;
        }
        Require(!model.Failure.has_value(), "the decoder accepts what the model refused");

        const TZvDIBRecord& d = decoded.Record;
        const std::int64_t line = LineSize(width, Format.BitCount);
        Require(d.Size == line * height && MappingSize(d.MapHandle) == std::uint32_t(d.Size),
                "pixel memory of the uncompressed size");
        Require(d.Header.biBitCount == Format.BitCount && d.Header.biCompression == BI_RGB &&
                    d.Header.biSizeImage == 0,
                "an uncompressed header");
        Require(d.Header.biWidth == h.biWidth && d.Header.biHeight == h.biHeight, "size and sign kept");
        Require(std::memcmp(d.Colors, source.Colors, sizeof(d.Colors)) == 0, "the colour table copied");
        const std::int64_t bound = std::int64_t(model.Rows.front().size());
        const std::int64_t usedBytes = Format.BitCount == 8 ? width : (width + 1) / 2;
        for (std::int64_t y = 0; y < height; ++y) {
            const std::uint8_t* row = d.Bits + line * y;
            for (std::int64_t x = 0; x < bound; ++x)
                Require(PixelAt(row, x, Format.BitCount) == model.Rows[y][x], "the model's pixel");
            for (std::int64_t b = usedBytes; b < line; ++b)
                Require(row[b] == 0, "line padding left 0");
        }

        // Encoding the decoded image and decoding that gives every pixel back, bottom row first in the
        // stream whatever the order of the rows; the nibble beyond the last pixel of an odd row comes back 0.
        TDecoded encoded;
        try {
            Format.Encode(d, encoded.Record);
        } catch (const EZvDIBCompressionFailed&) {
            return 0;
        }
        Require(encoded.Record.Header.biHeight == height, "an encoded image is bottom-up");
        TDecoded again;
        Format.Decode(encoded.Record, again.Record);
        for (std::int64_t k = 0; k < height; ++k) {
            const std::uint8_t* original = d.Bits + line * (topDown ? height - 1 - k : k);
            const std::uint8_t* back = again.Record.Bits + line * k;
            for (std::int64_t x = 0; x < width; ++x)
                Require(PixelAt(back, x, Format.BitCount) == PixelAt(original, x, Format.BitCount),
                        "a pixel survives encoding and decoding");
            if (Format.BitCount == 4 && width % 2 == 1)
                Require(PixelAt(back, width, 4) == 0, "the nibble beyond the last pixel comes back 0");
        }
    }
    Require(TLiveCounts() == before, "no mapping or view left");
    return 0;
}

}  // namespace zv::fuzz
