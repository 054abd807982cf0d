#include "image/storage/PngReader.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/storage/DIBErrors.h"
#include "image/storage/DecodedImage.h"
#include "image/storage/PixelMemory.h"
#include "image/storage/SpngContext.h"
#include "platform/gdi/DibLayout.h"

namespace zv {

namespace {

constexpr int ColorTypeGrey = 0;
constexpr int ColorTypeRgb = 2;
constexpr int ColorTypePalette = 3;
constexpr int ColorTypeGreyAlpha = 4;
constexpr int ColorTypeRgba = 6;

[[noreturn]] void Fail(const std::string& Cause) {
    throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: PNG: " + Cause);
}

// The decoder's context and the stream it reads. The zlib stream's Adler-32 is not checked: the CRC of
// every chunk covers the same bytes.
class TPngDecoder {
  public:
    explicit TPngDecoder(TStream& Stream) : FStream(Stream), FContext(SPNG_CTX_IGNORE_ADLER32) {
        Check(spng_set_png_stream(FContext.Get(), &TPngDecoder::ReadFromStream, this));
        // Each side as large as the held header allows; the pixel limit is checked against their product
        // before any pixel memory is taken.
        Check(spng_set_image_limits(FContext.Get(), INT32_MAX, INT32_MAX));
        Check(spng_set_chunk_limits(FContext.Get(), PngChunkCacheLimit, PngChunkCacheLimit));
    }

    spng_ctx* Context() const { return FContext.Get(); }

    // Raises the stream's failure, or the decoder's error as one line, when Result is an error.
    void Check(int Result) const {
        if (Result == 0) return;
        FContext.RaiseKeptOrMemory(Result);
        if (Result == SPNG_IO_EOF || Result == SPNG_EOF) Fail("the file ends early");
        Fail(spng_strerror(Result));
    }

  private:
    static int ReadFromStream(spng_ctx*, void* User, void* Destination, std::size_t Length) {
        auto* self = static_cast<TPngDecoder*>(User);
        try {
            auto* to = static_cast<std::uint8_t*>(Destination);
            while (Length > 0) {
                const std::int64_t got = self->FStream.Read(to, std::int64_t(Length));
                if (got <= 0) return SPNG_IO_EOF;
                to += got;
                Length -= std::size_t(got);
            }
            return 0;
        } catch (...) {
            return self->FContext.KeepStreamError();
        }
    }

    TStream& FStream;
    TSpngContext FContext;
};

std::uint8_t Reduce16(std::uint32_t V) {
    return static_cast<std::uint8_t>((V * 255 + 32767) / 65535);
}

std::uint32_t Sample16(const std::uint8_t* P) {
    return std::uint32_t(P[0]) << 8 | P[1];
}

// Index x of a row of packed Depth-bit samples, the first in the high bits.
std::uint32_t PackedSample(const std::uint8_t* Row, std::uint32_t X, int Depth) {
    return std::uint32_t(PixelIndex(Row, X, Depth));
}

// Turns the file's rows (raw samples, big-endian) into the held rows and the transparency mask.
class TRowTaker {
  public:
    TRowTaker(const spng_ihdr& Header, TZvDIBRecord& Record) : FHeader(Header), FRecord(Record) {}

    // Sets up the colour table and what counts as transparent from the palette and tRNS chunks, and the
    // resolution from pHYs when it is given in pixels a metre.
    void TakeChunks(spng_ctx* Context, int ColorCount) {
        const int type = FHeader.color_type;
        const int depth = FHeader.bit_depth;
        spng_trns trns{};
        const bool hasTrns = spng_get_trns(Context, &trns) == 0;
        if (type == ColorTypePalette) {
            spng_plte plte{};
            if (spng_get_plte(Context, &plte) != 0) Fail("no palette");
            const int n = std::min<int>(int(plte.n_entries), ColorCount);
            for (int i = 0; i < n; ++i)
                FRecord.Colors[i] =
                    RGBQUAD{plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
            FRecord.Header.biClrUsed = static_cast<DWORD>(std::max(n, 1));
            if (hasTrns)
                for (std::uint32_t i = 0; i < trns.n_type3_entries && i < 256; ++i)
                    FTransparentEntry[i] = trns.type3_alpha[i] < 128;
        } else if (type == ColorTypeGrey && depth <= 8) {
            SetGreyTable(FRecord, 1 << depth);
            FRecord.Header.biClrUsed = DWORD(1) << depth;
            if (hasTrns && trns.gray < (1u << depth)) FTransparentEntry[trns.gray] = true;
        } else if (type == ColorTypeGrey || type == ColorTypeGreyAlpha) {
            SetGreyTable(FRecord, 256);
        }
        spng_phys phys{};
        if (spng_get_phys(Context, &phys) == 0 && phys.unit_specifier == 1) {
            FRecord.Header.biXPelsPerMeter =
                static_cast<LONG>(std::min<std::uint32_t>(phys.ppu_x, INT32_MAX));
            FRecord.Header.biYPelsPerMeter =
                static_cast<LONG>(std::min<std::uint32_t>(phys.ppu_y, INT32_MAX));
        }
        FHasTrns = hasTrns;
        FTrns = trns;
        FMayBeTransparent = type == ColorTypeGreyAlpha || type == ColorTypeRgba || hasTrns;
    }

    // Takes row Y (from the top) of the file, or of an interlaced file's pass the columns XStart,
    // XStart + XStep, ...: Raw holds the file's samples of a whole row, at least at those columns.
    void Take(std::uint32_t Y, const std::uint8_t* Raw, std::uint32_t XStart = 0, std::uint32_t XStep = 1) {
        std::uint8_t* out = RowFromTop(FRecord, Y);
        const std::uint32_t w = FHeader.width;
        const int depth = FHeader.bit_depth;
        const std::int64_t memoryRow = std::int64_t(FHeader.height) - 1 - Y;
        auto transparent = [&](std::uint32_t X) {
            if (!FMask)
                FMask = std::make_shared<TZvTransparencyMask>(std::int32_t(w), std::int32_t(FHeader.height));
            FMask->SetTransparent(std::int32_t(X), std::int32_t(memoryRow));
        };
        switch (FHeader.color_type) {
            case ColorTypePalette:
            case ColorTypeGrey:
                if (depth <= 8) {
                    if (XStep == 1)
                        TakeIndices(Raw, out, w, depth, transparent);
                    else
                        TakeSomeIndices(Raw, out, XStart, XStep, depth, transparent);
                    return;
                }
                for (std::uint32_t x = XStart; x < w; x += XStep) {
                    const std::uint32_t v = Sample16(Raw + 2 * x);
                    out[x] = Reduce16(v);
                    if (FHasTrns && v == FTrns.gray) transparent(x);
                }
                return;
            case ColorTypeGreyAlpha: {
                const int bytes = depth / 8;
                for (std::uint32_t x = XStart; x < w; x += XStep) {
                    const std::uint8_t* p = Raw + 2 * bytes * x;
                    out[x] = bytes == 1 ? p[0] : Reduce16(Sample16(p));
                    if ((bytes == 1 ? p[1] : Reduce16(Sample16(p + 2))) < 128) transparent(x);
                }
                return;
            }
            case ColorTypeRgb:
            case ColorTypeRgba: {
                const int channels = FHeader.color_type == ColorTypeRgba ? 4 : 3;
                if (depth == 8) {
                    for (std::uint32_t x = XStart; x < w; x += XStep) {
                        // Raw may be the held row itself: each pixel is read whole before it is written.
                        const std::uint8_t* p = Raw + channels * x;
                        const std::uint8_t r = p[0], g = p[1], b = p[2];
                        if (channels == 4 ? p[3] < 128 : FHasTrns && IsTrnsColor(r, g, b)) transparent(x);
                        out[3 * x] = b;
                        out[3 * x + 1] = g;
                        out[3 * x + 2] = r;
                    }
                    return;
                }
                for (std::uint32_t x = XStart; x < w; x += XStep) {
                    const std::uint8_t* p = Raw + 2 * channels * x;
                    const std::uint32_t r = Sample16(p), g = Sample16(p + 2), b = Sample16(p + 4);
                    out[3 * x] = Reduce16(b);
                    out[3 * x + 1] = Reduce16(g);
                    out[3 * x + 2] = Reduce16(r);
                    if (channels == 4 ? Reduce16(Sample16(p + 6)) < 128 : FHasTrns && IsTrnsColor(r, g, b))
                        transparent(x);
                }
                return;
            }
            default:
                Fail("unknown colour type");
        }
    }

    // Whether the file's rows have the held rows' layout but for the order of the colours, so that the
    // decoder can write each row straight into the image for Take to finish in place.
    bool TakesInPlace() const {
        const int type = FHeader.color_type, depth = FHeader.bit_depth;
        if (type == ColorTypePalette || type == ColorTypeGrey) return depth != 2 && depth <= 8;
        return type == ColorTypeRgb && depth == 8;
    }

    // The mask, nullptr when no pixel was transparent.
    std::shared_ptr<const TZvTransparencyMask> Mask() const { return FMask; }

    // The one colour-table entry that is transparent, or -1.
    int TransparentIndex() const {
        if (FHeader.color_type != ColorTypePalette &&
            !(FHeader.color_type == ColorTypeGrey && FHeader.bit_depth <= 8))
            return -1;
        int found = -1;
        for (int i = 0; i < 256; ++i) {
            if (!FTransparentEntry[i]) continue;
            if (found >= 0) return -1;
            found = i;
        }
        return found;
    }

  private:
    bool IsTrnsColor(std::uint32_t R, std::uint32_t G, std::uint32_t B) const {
        return R == FTrns.red && G == FTrns.green && B == FTrns.blue;
    }

    template <class TMark>
    void TakeIndices(const std::uint8_t* Raw, std::uint8_t* Out, std::uint32_t W, int Depth, TMark& Mark) {
        if (Depth == 2) {
            for (std::uint32_t x = 0; x < W; x += 2) {
                const std::uint32_t high = PackedSample(Raw, x, 2);
                const std::uint32_t low = x + 1 < W ? PackedSample(Raw, x + 1, 2) : 0;
                Out[x / 2] = static_cast<std::uint8_t>(high << 4 | low);
            }
        } else {
            if (Out != Raw) std::memcpy(Out, Raw, (std::size_t(W) * std::size_t(Depth) + 7) / 8);
        }
        if (!FMayBeTransparent) return;
        for (std::uint32_t x = 0; x < W; ++x)
            if (FTransparentEntry[PackedSample(Raw, x, Depth)]) Mark(x);
    }

    // The indices of the columns XStart, XStart + XStep, ... of a row, each set in the held row without
    // touching its neighbours.
    template <class TMark>
    void TakeSomeIndices(const std::uint8_t* Raw, std::uint8_t* Out, std::uint32_t XStart,
                         std::uint32_t XStep, int Depth, TMark& Mark) {
        const int heldDepth = Depth == 2 ? 4 : Depth;
        const int perByte = 8 / heldDepth;
        const std::uint32_t ones = (1u << heldDepth) - 1;
        for (std::uint32_t x = XStart; x < FHeader.width; x += XStep) {
            const std::uint32_t index = PackedSample(Raw, x, Depth);
            const int shift = (perByte - 1 - int(x % perByte)) * heldDepth;
            std::uint8_t& byte = Out[x / perByte];
            byte = static_cast<std::uint8_t>((byte & ~(ones << shift)) | index << shift);
            if (FMayBeTransparent && FTransparentEntry[index]) Mark(x);
        }
    }

    const spng_ihdr& FHeader;
    TZvDIBRecord& FRecord;
    bool FTransparentEntry[256] = {};
    bool FHasTrns = false;
    bool FMayBeTransparent = false;
    spng_trns FTrns{};
    std::shared_ptr<TZvTransparencyMask> FMask;
};

// The held image's depth for a PNG's colour type and bit depth.
int HeldBitCount(const spng_ihdr& Header) {
    const bool indexed = Header.color_type == ColorTypePalette ||
                         (Header.color_type == ColorTypeGrey && Header.bit_depth <= 8);
    if (indexed) return Header.bit_depth == 2 ? 4 : Header.bit_depth;
    if (Header.color_type == ColorTypeGrey || Header.color_type == ColorTypeGreyAlpha) return 8;
    return 24;
}

}  // namespace

void ReadPngImage(TStream& Stream, TZvInternalDIB& Storage) {
    TPngDecoder decoder(Stream);
    spng_ctx* context = decoder.Context();
    spng_ihdr ihdr{};
    decoder.Check(spng_get_ihdr(context, &ihdr));

    TZvDIBRecord record;
    const int bitCount = HeldBitCount(ihdr);
    const int colorCount = bitCount <= 8 ? 1 << bitCount : 0;
    // The header's size is checked before the decoder or the image take memory for pixels.
    TPixelMemoryGuard guard(record);
    StartDecodedImage(record, ihdr.width, ihdr.height, bitCount, colorCount);

    std::size_t imageBytes = 0;
    decoder.Check(spng_decoded_image_size(context, SPNG_FMT_RAW, &imageBytes));
    const std::size_t rowBytes = imageBytes / ihdr.height;
    TRowTaker taker(ihdr, record);
    if (ihdr.interlace_method == 0) {
        decoder.Check(spng_decode_image(context, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE));
        taker.TakeChunks(context, colorCount);
        const bool inPlace = taker.TakesInPlace();
        std::vector<std::uint8_t> row(inPlace ? 0 : rowBytes);
        for (std::uint32_t y = 0; y < ihdr.height; ++y) {
            spng_row_info info{};
            decoder.Check(spng_get_row_info(context, &info));
            std::uint8_t* raw = inPlace ? RowFromTop(record, info.row_num) : row.data();
            const int result = spng_decode_row(context, raw, rowBytes);
            if (result != SPNG_EOI) decoder.Check(result);
            taker.Take(info.row_num, raw);
        }
    } else {
        // Interlaced rows come in seven passes, each row of a pass with every eighth, fourth or second
        // pixel of an image row; libspng puts them at their columns of a whole row, and for samples
        // narrower than a byte sets their bits into what the row holds, so the row starts clear.
        static constexpr std::uint32_t passStart[7] = {0, 4, 0, 2, 0, 1, 0};
        static constexpr std::uint32_t passStep[7] = {8, 8, 4, 4, 2, 2, 1};
        decoder.Check(spng_decode_image(context, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE));
        taker.TakeChunks(context, colorCount);
        std::vector<std::uint8_t> row(rowBytes);
        for (;;) {
            spng_row_info info{};
            const int position = spng_get_row_info(context, &info);
            if (position == SPNG_EOI) break;
            decoder.Check(position);
            std::fill(row.begin(), row.end(), std::uint8_t(0));
            const int result = spng_decode_row(context, row.data(), row.size());
            if (result != SPNG_EOI) decoder.Check(result);
            taker.Take(info.row_num, row.data(), passStart[info.pass], passStep[info.pass]);
            if (result == SPNG_EOI) break;
        }
    }
    guard.Dismiss();
    Storage.InstallLoadedDIB(record, TZvImageFormat::Png, taker.Mask(), taker.TransparentIndex());
}

TZvImageSize ReadPngSize(TStream& Stream) {
    TPngDecoder decoder(Stream);
    spng_ihdr ihdr{};
    decoder.Check(spng_get_ihdr(decoder.Context(), &ihdr));
    return {ihdr.width, ihdr.height};
}

std::optional<std::vector<RGBQUAD>> ReadPngPalette(TStream& Stream) {
    TPngDecoder decoder(Stream);
    spng_ctx* context = decoder.Context();
    spng_ihdr ihdr{};
    decoder.Check(spng_get_ihdr(context, &ihdr));
    if (ihdr.color_type != ColorTypePalette) return std::nullopt;
    spng_plte plte{};
    if (spng_get_plte(context, &plte) != 0) Fail("no palette");
    std::vector<RGBQUAD> colors;
    for (std::uint32_t i = 0; i < plte.n_entries; ++i)
        colors.push_back(RGBQUAD{plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0});
    return colors;
}

}  // namespace zv
