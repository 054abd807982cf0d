// The clipboard's packed DIB: a 40-byte info header, a later info header or a 12-byte core header, the
// colour table (behind three masks for bit fields with a 40-byte header) and the pixel bits, which run to
// the end of the block, or to profile data that follow them. No file header.
#include <algorithm>
#include <cstring>

#include "image/storage/BitfieldExpansion.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PixelMemory.h"
#include "platform/GlobalMemory.h"

namespace zv {

namespace {

constexpr std::int64_t MaskBytes = 12;
// What the record takes of an info header's block: the header, 256 entries and room for the masks.
constexpr std::int64_t MaxHeldHeaderBytes = InfoHeaderSize + 4 * MaxColorTableEntries + MaskBytes;
static_assert(MaxHeldHeaderBytes - InfoHeaderSize <= ColorAndSpareBytes);

[[noreturn]] void InvalidClipboardData() {
    throw EZvDIBInvalidDIB("TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data");
}

[[noreturn]] void InvalidWidthOrHeight() {
    throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Width or Height");
}

// The locked bytes of a block; nothing is read at or past Bytes + Size.
struct TBlockBytes {
    const std::uint8_t* Bytes;
    std::int64_t Size;
};

// Takes an info header and its colour table (behind the masks for bit fields) into Record. Returns the
// header length H0, where the pixel bits begin.
std::int64_t TakeInfoHeader(const TBlockBytes& Block, TZvDIBRecord& Record) {
    if (Block.Size < InfoHeaderSize) InvalidClipboardData();
    BITMAPINFOHEADER& h = Record.Header;
    std::memcpy(&h, Block.Bytes, InfoHeaderSize);
    const std::int64_t n = h.biClrUsed != 0 ? h.biClrUsed : ColorCountOf(h.biBitCount);
    const std::int64_t masks = h.biCompression == BI_BITFIELDS ? MaskBytes : 0;
    const std::int64_t headerLength = InfoHeaderSize + masks + 4 * n;
    if (headerLength > Block.Size) InvalidClipboardData();
    std::memcpy(Record.ColorBytes(), Block.Bytes + InfoHeaderSize,
                std::min(headerLength, MaxHeldHeaderBytes) - InfoHeaderSize);
    h.biClrUsed = static_cast<DWORD>(std::min<std::int64_t>(n, MaxColorTableEntries));
    return headerLength;
}

// Takes a later info header and its colour table into Record in the 40-byte form. Returns H0, where the
// pixel bits begin; PixelsEnd becomes where profile data that follow them begin, if they do.
std::int64_t TakeLaterHeader(const TBlockBytes& Block, TZvDIBRecord& Record, std::int64_t& PixelsEnd) {
    const std::uint32_t headerSize = ReadLE32(Block.Bytes);
    if (Block.Size < headerSize) InvalidClipboardData();
    const std::int64_t colorsAt = TakeLaterInfoHeader(Block.Bytes, Record);
    BITMAPINFOHEADER& h = Record.Header;
    if (IsEmbeddedImage(h.biCompression)) InvalidClipboardData();
    const std::int64_t n = h.biClrUsed != 0 ? h.biClrUsed : ColorCountOf(h.biBitCount);
    const std::int64_t headerLength = headerSize + 4 * n;
    if (headerLength > Block.Size) InvalidClipboardData();
    const std::int64_t held = std::min<std::int64_t>(n, MaxColorTableEntries);
    std::memcpy(Record.ColorBytes() + colorsAt, Block.Bytes + headerSize, std::size_t(4 * held));
    h.biClrUsed = static_cast<DWORD>(held);
    const std::uint32_t profileAt = ProfileDataOffset(Block.Bytes, headerSize);
    if (profileAt > headerLength) PixelsEnd = std::min<std::int64_t>(PixelsEnd, profileAt);
    return headerLength;
}

// Takes a core header and its triples into the held 40-byte form. The bit count is left to the caller.
std::int64_t TakeCoreHeader(const TBlockBytes& Block, TZvDIBRecord& Record) {
    if (Block.Size < CoreHeaderSize) InvalidClipboardData();
    TBmpCoreHeaderRest core;
    std::memcpy(&core, Block.Bytes + 4, sizeof(core));
    const std::int64_t n = ColorCountOf(core.bcBitCount);
    const std::int64_t headerLength = CoreHeaderSize + 3 * n;
    if (headerLength > Block.Size) InvalidClipboardData();
    RGBTRIPLE triples[MaxColorTableEntries];
    std::memcpy(triples, Block.Bytes + CoreHeaderSize, std::size_t(3 * n));
    ConvertCoreHeader(core, triples, Record);
    return headerLength;
}

// Uncompressed rows get at least the memory their rows need; what the block lacks stays zero.
std::int64_t PixelMemorySize(const BITMAPINFOHEADER& h, std::int64_t S) {
    if (S <= 0 || h.biCompression != BI_RGB) return S;
    const std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // Width and height may each be near 2^31, so the product is checked before it is formed.
    const std::int64_t line = LineSize(h.biWidth, h.biBitCount);
    if (line > INT32_MAX / rows) InvalidWidthOrHeight();
    return std::max(S, rows * line);
}

}  // namespace

void TZvInternalDIB::LoadFromClipboardFormat(HGLOBAL Data) {
    const TGlobalLock lock(Data);
    // A handle that is not a block has no bytes, and is refused like a block too short for any header.
    const TBlockBytes block{lock.Bytes(), static_cast<std::int64_t>(lock.Size())};
    if (block.Size < 4) InvalidClipboardData();

    TZvDIBRecord record;
    std::int64_t headerLength = 0;
    std::int64_t pixelsEnd = block.Size;
    const std::uint32_t headerSize = ReadLE32(block.Bytes);
    if (headerSize == InfoHeaderSize)
        headerLength = TakeInfoHeader(block, record);
    else if (headerSize == CoreHeaderSize)
        headerLength = TakeCoreHeader(block, record);
    else if (IsLaterInfoHeader(headerSize))
        headerLength = TakeLaterHeader(block, record, pixelsEnd);
    else
        InvalidClipboardData();
    const BITMAPINFOHEADER& h = record.Header;
    // The rest of the system needs a positive width; a height of -2^31 has no magnitude in 32 bits.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) InvalidWidthOrHeight();
    CheckPixelLimit(h, "TZvDIB.LoadFromClipboardFormat");

    const std::uint8_t* bits = block.Bytes + headerLength;
    const std::int64_t S = pixelsEnd - headerLength;
    TPixelMemoryGuard guard(record);
    switch (h.biBitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (S > INT32_MAX) InvalidWidthOrHeight();
            AllocatePixels(record, PixelMemorySize(h, S));
            std::memcpy(record.Bits, bits, std::size_t(S));
            break;
        case 16:
        case 32: {
            const std::int64_t sourceLine = BitfieldSourceLineSize(h.biWidth, h.biBitCount);
            const std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
            if (sourceLine > S / rows) InvalidClipboardData();  // fewer bytes than the rows to read
            ExpandBitfields(record, [&](std::int64_t y, std::uint8_t* row) {
                std::memcpy(row, bits + sourceLine * y, std::size_t(sourceLine));
            });
            break;
        }
        default:
            throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromClipboardFormat: Invalid biBitCount");
    }
    guard.Dismiss();
    InstallDIB(record);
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
