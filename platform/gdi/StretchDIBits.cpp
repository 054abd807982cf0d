// StretchDIBits: a DIB of the caller's memory into the surface of a device context.
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/DibLayout.h"
#include "platform/gdi/PixelTransfer.h"
#include "platform/gdi/RunLengthRows.h"
#include "platform/system/FileMapping.h"

namespace zv {

namespace {

constexpr std::int64_t MaximumPixelBytes = INT32_MAX;

// What the header says about the DIB's pixels, checked.
struct TDIBLayout {
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    int BitCount = 0;
    DWORD Compression = BI_RGB;
    bool TopDown = false;
    std::int64_t Stride = 0;
    const RGBQUAD* Colors = nullptr;
    int ColorCount = 0;
};

bool DescribeDIB(const BITMAPINFO* Info, TDIBLayout& Layout) {
    const BITMAPINFOHEADER& h = Info->bmiHeader;
    if (h.biSize < InfoHeaderSize || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    const bool valid = (h.biCompression == BI_RGB && IsInfoBitCount(h.biBitCount)) ||
                       (h.biCompression == BI_RLE8 && h.biBitCount == 8) ||
                       (h.biCompression == BI_RLE4 && h.biBitCount == 4);
    if (!valid) return false;
    Layout.Width = h.biWidth;
    Layout.Height = RowCount(h);
    Layout.BitCount = h.biBitCount;
    Layout.Compression = h.biCompression;
    Layout.TopDown = h.biHeight < 0;
    Layout.Stride = LineSize(Layout.Width, Layout.BitCount);
    if (h.biCompression == BI_RGB && Layout.Stride * Layout.Height > MaximumPixelBytes) return false;
    if (h.biBitCount <= 8) {
        const int entries = 1 << h.biBitCount;
        Layout.ColorCount = h.biClrUsed != 0 && h.biClrUsed < DWORD(entries) ? int(h.biClrUsed) : entries;
        Layout.Colors =
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(Info) + h.biSize);
    }
    return true;
}

// The bytes of a run-length stream: those of its pixel memory, else biSizeImage.
std::size_t RunLengthSize(const std::uint8_t* Bits, DWORD SizeImage) {
    const std::size_t size = MappedBytesFrom(Bits);
    return size != 0 ? size : SizeImage;
}

int DrawRunLength(const TTransferPlan& Plan, const TDIBLayout& Layout, const std::uint8_t* Bits,
                  DWORD SizeImage, const TTargetPixels& Target, DWORD Rop) {
    const std::size_t size = RunLengthSize(Bits, SizeImage);
    if (size == 0) return 0;
    TSourcePixels format;
    format.Width = Layout.Width;
    format.Height = Layout.Height;
    format.BitCount = 8;  // the decoder gives one index per byte
    format.Colors = Layout.Colors;
    format.ColorCount = Layout.ColorCount;
    // Only the planned columns are decoded, in ascending order; the plan then reads a column's place in
    // the decoded row. The plan's columns run one way or the other (mirrored), so no sort is needed.
    TRunLengthWindow window;
    window.Columns = Plan.SourceX;
    if (window.Columns.front() > window.Columns.back())
        std::reverse(window.Columns.begin(), window.Columns.end());
    window.Columns.erase(std::unique(window.Columns.begin(), window.Columns.end()), window.Columns.end());
    const std::int32_t first = window.Columns.front();
    const bool contiguous = window.Columns.back() - first == std::int32_t(window.Columns.size()) - 1;
    TTransferPlan plan = Plan;
    for (std::int32_t& x : plan.SourceX)
        x = contiguous ? x - first
                       : std::int32_t(std::lower_bound(window.Columns.begin(), window.Columns.end(), x) -
                                      window.Columns.begin());
    TTransferRows writer(plan, format, Target, Rop);
    if (!writer.Valid()) return 0;
    // The planned rows in the order of the stored rows they take, which the decoder hands on ascending.
    // The rows map monotonically, so that order runs one way or the other through the plan.
    const std::size_t count = Plan.SourceY.size();
    auto storedOf = [&](std::size_t r) {
        return Layout.TopDown ? std::int64_t(Plan.SourceY[r]) : Layout.Height - 1 - Plan.SourceY[r];
    };
    const bool ascending = storedOf(0) <= storedOf(count - 1);
    for (std::size_t next = 0; next < count; ++next) {
        const std::int64_t stored = storedOf(ascending ? next : count - 1 - next);
        if (window.Rows.empty() || window.Rows.back() != stored) window.Rows.push_back(stored);
    }
    std::size_t next = 0;  // how many planned rows are written
    DecodeRunLengthRows(Bits, size, Layout.Compression == BI_RLE4, window,
                        [&](std::int64_t Stored, const std::uint8_t* Row) {
                            for (; next < count; ++next) {
                                const std::size_t r = ascending ? next : count - 1 - next;
                                if (storedOf(r) != Stored) break;
                                writer.WriteRow(r, Row);
                            }
                        });
    return int(Plan.SourceY.size());
}

// The planned pixels of one strip; returns the rows written. A run-length source is decoded row by row;
// std::bad_alloc for the rows passes on to the caller.
int DrawPlan(const TTransferPlan& Plan, const TDIBLayout& Layout, const std::uint8_t* Bits, DWORD SizeImage,
             const TTargetPixels& Target, DWORD Rop) {
    if (Layout.Compression != BI_RGB) return DrawRunLength(Plan, Layout, Bits, SizeImage, Target, Rop);
    TSourcePixels pixels;
    pixels.Width = Layout.Width;
    pixels.Height = Layout.Height;
    pixels.BitCount = Layout.BitCount;
    pixels.Bits = Bits;
    pixels.Stride = std::ptrdiff_t(Layout.Stride);
    pixels.TopDown = Layout.TopDown;
    pixels.Colors = Layout.Colors;
    pixels.ColorCount = Layout.ColorCount;
    return ExecuteTransfer(Plan, pixels, Target, Rop);
}

// A normalised extent: the start and length of [Position, Position + Extent) taken either way round.
void Normalise(int Position, int Extent, std::int64_t& Start, std::int64_t& Length) {
    Start = std::min<std::int64_t>(Position, std::int64_t(Position) + Extent);
    Length = Extent < 0 ? -std::int64_t(Extent) : Extent;
}

}  // namespace

int StretchDIBits(HDC DC, int XDest, int YDest, int DestWidth, int DestHeight, int XSrc, int YSrc,
                  int SrcWidth, int SrcHeight, const void* Bits, const BITMAPINFO* Info, UINT Usage,
                  DWORD Rop) {
    if (!IsLiveObject(DC) || DC->Bitmap == nullptr) return 0;
    if (Bits == nullptr || Info == nullptr || Usage != DIB_RGB_COLORS || !IsSupportedRop(Rop)) return 0;
    TDIBLayout layout;
    if (!DescribeDIB(Info, layout)) return 0;
    const auto* bits = static_cast<const std::uint8_t*>(Bits);
    if (layout.Compression == BI_RGB) {
        const std::uint32_t mapped = MappedBytesFrom(bits);
        if (mapped != 0 && mapped < layout.Stride * layout.Height) return 0;
    }

    TArea target;
    Normalise(XDest, DestWidth, target.Left, target.Width);
    Normalise(YDest, DestHeight, target.Top, target.Height);
    TArea source;
    Normalise(XSrc, SrcWidth, source.Left, source.Width);
    Normalise(YSrc, SrcHeight, source.Top, source.Height);
    if (!layout.TopDown) source.Top = layout.Height - source.Top - source.Height;  // counted from the bottom
    const bool mirrorX = (DestWidth < 0) != (SrcWidth < 0);
    const bool mirrorY = (DestHeight < 0) != (SrcHeight < 0);

    TRect clip;
    GetClipBox(DC, &clip);
    const TTargetPixels surface = TargetOf(*DC->Bitmap);
    // Strip by strip of target columns. A run-length stream is decoded once a strip: in strips of
    // StripColumns while that reads at most DecodeBudget bytes of stream in all, else in strips as wide
    // as that takes, but never in more than 8 (a long stream of a picture that is wide as well).
    constexpr std::int64_t DecodeBudget = std::int64_t(1) << 28;
    std::int64_t strip = StripColumns;
    if (layout.Compression != BI_RGB) {
        const auto streamBytes =
            std::int64_t(std::max<std::size_t>(RunLengthSize(bits, Info->bmiHeader.biSizeImage), 1));
        const std::int64_t passes = std::max<std::int64_t>(8, DecodeBudget / streamBytes);
        strip = std::max(StripColumns, (std::int64_t(clip.Right) - clip.Left + passes - 1) / passes);
    }
    return TransferInStrips(target, clip, source, mirrorX, mirrorY, layout.Width, layout.Height, strip,
                            [&](const TTransferPlan& Plan) {
                                return DrawPlan(Plan, layout, bits, Info->bmiHeader.biSizeImage, surface,
                                                Rop);
                            });
}

}  // namespace zv
