// The clipboard's packed DIB: a 40-byte info header, a later info header or a 12-byte core header, the
// colour table (behind three masks for bit fields with a 40-byte header) and the pixel bits, which run to
// the end of the block, or to profile data that follow them. No file header.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image/storage/BitfieldExpansion.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PixelMemory.h"
#include "platform/system/GlobalMemory.h"

namespace zv {

namespace {

// What the record takes of an info header's block: the header, 256 entries and room for the masks.
constexpr std::int64_t MaxHeldHeaderBytes = InfoHeaderSize + 4 * MaxColorTableEntries + LaterHeaderMaskBytes;
static_assert(MaxHeldHeaderBytes - InfoHeaderSize <= ColorAndSpareBytes);

[[noreturn]] void InvalidClipboardData() {
    throw EZvDIBInvalidDIB("TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data");
}

// The Count bytes of the block at Offset; a block that ends before them is invalid clipboard data.
const std::uint8_t* BytesAt(const TByteReader& Block, std::int64_t Offset, std::int64_t Count) {
    const std::uint8_t* bytes = Block.At(Offset, Count);
    if (bytes == nullptr) InvalidClipboardData();
    return bytes;
}

// Takes an info header and its colour table (behind the masks for bit fields) into Record. Returns the
// header length H0, where the pixel bits begin.
std::int64_t TakeInfoHeader(const TByteReader& Block, TZvDIBRecord& Record) {
    BITMAPINFOHEADER& h = Record.Header;
    std::memcpy(&h, BytesAt(Block, 0, InfoHeaderSize), InfoHeaderSize);
    const std::int64_t n = ColorTableEntries(h.biClrUsed, h.biBitCount);
    const std::int64_t masks = h.biCompression == BI_BITFIELDS ? LaterHeaderMaskBytes : 0;
    const std::int64_t headerLength = InfoHeaderSize + masks + 4 * n;
    const std::uint8_t* table = BytesAt(Block, InfoHeaderSize, headerLength - InfoHeaderSize);
    std::memcpy(Record.ColorBytes(), table,
                std::size_t(std::min(headerLength, MaxHeldHeaderBytes) - InfoHeaderSize));
    h.biClrUsed = static_cast<DWORD>(std::min<std::int64_t>(n, MaxColorTableEntries));
    return headerLength;
}

// Takes a later info header and its colour table into Record in the 40-byte form. Returns H0, where the
// pixel bits begin; PixelsEnd becomes where profile data that follow them begin, if they do, and AlphaMask
// the header's alpha mask.
std::int64_t TakeLaterHeader(const TByteReader& Block, std::uint32_t HeaderSize, TZvDIBRecord& Record,
                             std::int64_t& PixelsEnd, std::uint32_t& AlphaMask) {
    const std::uint8_t* header = BytesAt(Block, 0, HeaderSize);
    const std::int64_t colorsAt = TakeLaterInfoHeader(header, Record);
    AlphaMask = LaterHeaderAlphaMask(header, HeaderSize, Record);
    BITMAPINFOHEADER& h = Record.Header;
    if (IsEmbeddedImage(h.biCompression)) InvalidClipboardData();
    const std::int64_t n = ColorTableEntries(h.biClrUsed, h.biBitCount);
    const std::uint8_t* table = BytesAt(Block, HeaderSize, 4 * n);
    const std::int64_t held = std::min<std::int64_t>(n, MaxColorTableEntries);
    std::memcpy(Record.ColorBytes() + colorsAt, table, std::size_t(4 * held));
    h.biClrUsed = static_cast<DWORD>(held);
    const std::int64_t headerLength = HeaderSize + 4 * n;
    const std::uint32_t profileAt = ProfileDataOffset(Block);
    if (profileAt > headerLength) PixelsEnd = std::min<std::int64_t>(PixelsEnd, profileAt);
    return headerLength;
}

// Takes a core header and its triples into the held 40-byte form. The bit count is left to the caller.
std::int64_t TakeCoreHeader(const TByteReader& Block, TZvDIBRecord& Record) {
    TBmpCoreHeaderRest core;
    std::memcpy(&core, BytesAt(Block, 0, CoreHeaderSize) + 4, sizeof(core));
    const std::int64_t n = ColorCountOf(core.bcBitCount);
    RGBTRIPLE triples[MaxColorTableEntries];
    std::memcpy(triples, BytesAt(Block, CoreHeaderSize, 3 * n), std::size_t(3 * n));
    ConvertCoreHeader(core, triples, Record);
    return CoreHeaderSize + 3 * n;
}

}  // namespace

void TZvInternalDIB::LoadFromClipboardFormat(HGLOBAL Data) {
    const TGlobalLock lock(Data);
    // A handle that is not a block has no bytes, and is refused like a block too short for any header.
    const TByteReader block(lock.Bytes(), static_cast<std::int64_t>(lock.Size()));
    const std::optional<std::uint32_t> headerSize = block.U32(InfoField::Size);
    if (!headerSize) InvalidClipboardData();

    TZvDIBRecord record;
    std::int64_t headerLength = 0;
    std::int64_t pixelsEnd = block.Size();
    std::uint32_t alphaMask = 0;
    if (*headerSize == InfoHeaderSize)
        headerLength = TakeInfoHeader(block, record);
    else if (*headerSize == CoreHeaderSize)
        headerLength = TakeCoreHeader(block, record);
    else if (IsLaterInfoHeader(*headerSize))
        headerLength = TakeLaterHeader(block, *headerSize, record, pixelsEnd, alphaMask);
    else
        InvalidClipboardData();
    const BITMAPINFOHEADER& h = record.Header;
    CheckWidthAndHeight(h);
    CheckPixelLimit(h, "TZvDIB.LoadFromClipboardFormat");

    const std::int64_t S = pixelsEnd - headerLength;
    const std::uint8_t* bits = BytesAt(block, headerLength, S);
    std::shared_ptr<const TZvTransparencyMask> transparency;
    TPixelMemoryGuard guard(record);
    switch (h.biBitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (S <= 0) InvalidClipboardData();  // no pixel bytes behind the colour table
            if (S > INT32_MAX) InvalidWidthOrHeight();
            AllocatePixels(record, PixelMemorySize(h, S));
            std::memcpy(record.Bits, bits, std::size_t(S));
            break;
        case 16:
        case 32: {
            const std::int64_t sourceLine = BitfieldSourceLineSize(h.biWidth, h.biBitCount);
            if (sourceLine > S / RowCount(h)) InvalidClipboardData();  // fewer bytes than the rows to read
            ExpandBitfields(
                record,
                [&](std::int64_t y, std::uint8_t* row) {
                    std::memcpy(row, bits + sourceLine * y, std::size_t(sourceLine));
                },
                alphaMask, transparency);
            break;
        }
        default:
            throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromClipboardFormat: Invalid biBitCount");
    }
    guard.Dismiss();
    InstallLoadedDIB(record, TZvImageFormat::Bitmap, std::move(transparency));
}

void TZvInternalDIB::SaveToClipboardFormat(HGLOBAL& Data) const {
    const TWrittenColorTable written = WrittenColorTable(FDIB.Header);
    const std::size_t tableBytes = 4 * std::size_t(written.Entries);
    const std::size_t headerLength = sizeof(BITMAPINFOHEADER) + tableBytes;
    const std::size_t pixelBytes = FDIB.Bits != nullptr && FDIB.Size > 0 ? std::size_t(FDIB.Size) : 0;

    TGlobalBlockGuard block(GlobalAlloc(GHND, headerLength + pixelBytes));
    if (block.Get() == nullptr) throw EOutOfMemory("TZvInternalDIB.SaveToClipboardFormat: Out Of Memory");
    {
        const TGlobalLock lock(block.Get());
        std::memcpy(lock.Bytes(), &written.Header, sizeof(BITMAPINFOHEADER));
        std::memcpy(lock.Bytes() + sizeof(BITMAPINFOHEADER), FDIB.Colors, tableBytes);
        if (pixelBytes > 0) std::memcpy(lock.Bytes() + headerLength, FDIB.Bits, pixelBytes);
    }
    Data = block.Release();
}

}  // namespace zv
