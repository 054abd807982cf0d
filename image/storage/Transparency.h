// Which pixels of an image are transparent. Read beside the pixels from files that carry alpha (alpha
// below 128 is transparent); used by the mapping onto a palette for its transparent index, ignored by
// every other operation and never stored in a bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

struct TZvTransparencyMask {
    std::int32_t Width = 0;
    // Rows in the order of the pixel rows in memory (the bottom row first for a bottom-up image).
    std::int32_t Height = 0;
    // Row r at r * RowBytes(); pixel x is bit 7 - x % 8 of byte x / 8, set when it is transparent.
    std::vector<std::uint8_t> Bits;

    TZvTransparencyMask() = default;
    TZvTransparencyMask(std::int32_t AWidth, std::int32_t AHeight)
        : Width(AWidth), Height(AHeight), Bits(RowBytesFor(AWidth) * static_cast<std::size_t>(AHeight)) {}

    static std::size_t RowBytesFor(std::int32_t Width) { return (static_cast<std::size_t>(Width) + 7) / 8; }
    std::size_t RowBytes() const { return RowBytesFor(Width); }
    const std::uint8_t* Row(std::int32_t R) const { return Bits.data() + R * RowBytes(); }
    bool IsTransparent(std::int32_t X, std::int32_t R) const { return (Row(R)[X / 8] >> (7 - X % 8)) & 1; }
    void SetTransparent(std::int32_t X, std::int32_t R) {
        Bits[R * RowBytes() + static_cast<std::size_t>(X / 8)] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
    }
};

}  // namespace zv
