// CRC-32 (the polynomial of zlib and PNG) of a run of bytes, to pin decoded pixels in a test table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv::test {

inline std::uint32_t Crc32(const std::uint8_t* Bytes, std::size_t Size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < Size; ++i)
        crc = table[(crc ^ Bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace zv::test
