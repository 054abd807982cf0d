/*
 * Encodes a held DIB as a PNG, one row at a time, straight into a stream. The record is checked
 * before an encoder exists, so an unsuitable image raises before a byte is written. Header,
 * palette, transparency and resolution are then set on the libspng context, and only after that
 * are rows passed in. The library hands its output to a callback that writes to the stream; an
 * exception there is kept in the context, and the next checked result raises it again.
 */
#include "image/storage/PngWriter.h"

#include <spng.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "image/storage/DIBErrors.h"
#include "image/storage/SpngContext.h"
#include "platform/gdi/DibLayout.h"

namespace zv {

namespace {

// The encoder's context writing to a stream.
class TPngEncoder {
  public:
    explicit TPngEncoder(TStream& Stream) : FStream(Stream), FContext(SPNG_CTX_ENCODER) {
        Check(spng_set_png_stream(FContext.Get(), &TPngEncoder::WriteToStream, this));
    }

    spng_ctx* Context() const { return FContext.Get(); }

    void Check(int Result) const {
        if (Result == 0) return;
        // Goes first, so that a failed stream write surfaces as the stream's own exception and not
        // as libspng's general I/O error text.
        FContext.RaiseKeptOrMemory(Result);
        throw EZvDIBInvalidDIB(std::string("TZvDIB.SaveToStream: PNG: ") + spng_strerror(Result));
    }

  private:
    static int WriteToStream(spng_ctx*, void* User, void* Source, std::size_t Length) {
        auto* self = static_cast<TPngEncoder*>(User);
        try {
            self->FStream.WriteBuffer(Source, std::int64_t(Length));
            return 0;
        } catch (...) {
            return self->FContext.KeepStreamError();
        }
    }

    TStream& FStream;
    TSpngContext FContext;
};

// The highest index a pixel of the Rows rows of Line bytes has, in an image of 1, 4 or 8 bits.
std::uint32_t HighestIndex(const TZvDIBRecord& Record, std::uint32_t Rows, std::int64_t Line) {
    const int depth = Record.Header.biBitCount;
    const std::int64_t width = Record.Header.biWidth;
    const int most = (1 << depth) - 1;
    int highest = 0;
    // Stops after the first row that brings the maximum to the depth's largest index, 255 for 8
    // bits, since no later row can raise it. Rows are taken in memory order, which makes no
    // difference to a maximum.
    for (std::uint32_t y = 0; y < Rows && highest < most; ++y) {
        const std::uint8_t* row = Record.Bits + std::int64_t(y) * Line;
        for (std::int64_t x = 0; x < width; ++x)
            highest = std::max(highest, PixelIndex(row, x, depth));
    }
    return std::uint32_t(highest);
}

}  // namespace

void WritePngImage(const TZvInternalDIB& Storage, TStream& Stream) {
    const TZvDIBRecord& record = Storage.FDIB;
    const BITMAPINFOHEADER& h = record.Header;
    const int depth = h.biBitCount;
    if (h.biCompression != BI_RGB || !IsHeldBitCount(depth))
        throw EZvDIBBadDIBType("TZvDIB.SaveToStream: PNG: Invalid Pixel Format");
    const std::uint32_t width = static_cast<std::uint32_t>(h.biWidth);
    const std::uint32_t height = static_cast<std::uint32_t>(RowCount(h));
    const std::int64_t line = LineSize(h.biWidth, depth);
    if (record.Bits == nullptr || record.Size < line * std::int64_t(height))
        throw EZvDIBInvalidDIB("TZvDIB.SaveToStream: PNG: Pixel Memory Too Small");

    TPngEncoder encoder(Stream);
    spng_ctx* context = encoder.Context();
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = static_cast<std::uint8_t>(depth == 24 ? 8 : depth);
    ihdr.color_type =
        static_cast<std::uint8_t>(depth == 24 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED);
    encoder.Check(spng_set_ihdr(context, &ihdr));
    if (depth <= 8) {
        const std::uint32_t colors = static_cast<std::uint32_t>(ColorCountOf(depth));
        // The table's entries, and as many more as the pixels' highest index needs: a PNG's pixels must not
        // point past its palette.
        const std::uint32_t used = h.biClrUsed == 0 ? colors : std::min<std::uint32_t>(h.biClrUsed, colors);
        // With biClrUsed 10 and a pixel of index 12 in an 8-bit image, n is max(10, 13) = 13. The
        // highest index is below 1 << depth, so n stays within the 256 entries of spng_plte.
        const std::uint32_t n = std::max(used, HighestIndex(record, height, line) + 1);
        spng_plte plte{};
        plte.n_entries = n;
        for (std::uint32_t i = 0; i < n; ++i)
            plte.entries[i] = spng_plte_entry{record.Colors[i].rgbRed, record.Colors[i].rgbGreen,
                                              record.Colors[i].rgbBlue, 255};
        encoder.Check(spng_set_plte(context, &plte));
        const int transparent = Storage.FTransparentIndex;
        // An index at or past n belongs to no pixel, as n covers the highest one used, so leaving
        // out the chunk loses nothing.
        if (transparent >= 0 && std::uint32_t(transparent) < n) {
            spng_trns trns{};
            // tRNS alphas run from entry 0 without gaps, so the entries before the transparent one
            // are written as opaque: index 3 gives 255, 255, 255, 0. Palette entries after the
            // last alpha count as opaque.
            trns.n_type3_entries = std::uint32_t(transparent) + 1;
            std::fill_n(trns.type3_alpha, trns.n_type3_entries, std::uint8_t(255));
            trns.type3_alpha[transparent] = 0;
            encoder.Check(spng_set_trns(context, &trns));
        }
    }

    if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0) {
        // Unit 1 is the metre, which is also the DIB header's unit, so the values go over
        // unconverted.
        spng_phys phys{std::uint32_t(h.biXPelsPerMeter), std::uint32_t(h.biYPelsPerMeter), 1};
        encoder.Check(spng_set_phys(context, &phys));
    }
    // With no image buffer this only starts the encoding; the pixels follow through
    // spng_encode_row, and the finalize flag has the PNG ended after the last row.
    encoder.Check(
        spng_encode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
    // The PNG's packed row length, without the padding a held row may have: 10 pixels take 2 bytes
    // at 1 bit and 30 at 24 bits. Stepping between held rows uses line instead.
    const std::size_t rowBytes =
        (std::size_t(width) * std::size_t(ihdr.bit_depth) * (depth == 24 ? 3 : 1) + 7) / 8;
    std::vector<std::uint8_t> rgb(depth == 24 ? rowBytes : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        // PNG rows run from the top, while a positive biHeight means the bottom row is first in
        // memory: of 3 rows, y = 0 reads memory row 2.
        const std::uint8_t* row = record.Bits + (h.biHeight > 0 ? height - 1 - y : y) * line;
        if (depth == 24) {
            // Held pixels are blue, green, red and PNG wants red first; the swap goes into a
            // scratch row because the image is const.
            for (std::uint32_t x = 0; x < width; ++x) {
                rgb[3 * x] = row[3 * x + 2];
                rgb[3 * x + 1] = row[3 * x + 1];
                rgb[3 * x + 2] = row[3 * x];
            }
            row = rgb.data();
        }
        const int result = spng_encode_row(context, row, rowBytes);
        // SPNG_EOI is how libspng reports that the last row was taken, so it must not reach Check,
        // which raises for every nonzero result.
        if (result != SPNG_EOI) encoder.Check(result);
    }
}

}  // namespace zv
