#include "image/convert/ColorCounts.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/convert/ReducedImage.h"
#include "platform/LargeMemory.h"

namespace zv {

namespace {

constexpr int RedValues = 256;

// Zero-filled counting memory straight from the system: only the pages a count touches cost anything.
class TSlabTable {
  public:
    explicit TSlabTable(std::size_t Bytes)
        : FLength(PageRounded(Bytes)), FBytes(MapZeroedMemory(FLength)) {
        if (FBytes == nullptr) throw std::bad_alloc();
    }
    ~TSlabTable() { UnmapMemory(FBytes, FLength); }
    TSlabTable(const TSlabTable&) = delete;
    TSlabTable& operator=(const TSlabTable&) = delete;
    std::uint8_t* Bytes() const { return FBytes; }

  private:
    std::size_t FLength;
    std::uint8_t* FBytes;
};

inline std::uint32_t PixelColor(const std::uint8_t* Pixel) {
    return std::uint32_t(Pixel[0]) | std::uint32_t(Pixel[1]) << 8 | std::uint32_t(Pixel[2]) << 16;
}

// Counts the pixels whose red lies in [FirstRed, FirstRed + Reds) at Table[colour - (FirstRed << 16)];
// every count that wraps to 0 appends its colour to Carries. With every red value in the slab the test
// of red is left out.
template <bool WholeCube>
void CountSlab(const TZvDIBRecord& Source, int FirstRed, int Reds, std::uint8_t* Table,
               std::vector<std::uint32_t>& Carries) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowsOf(Source);
    const std::int64_t line = LineSize(width, 24);
    const std::uint32_t base = std::uint32_t(FirstRed) << 16;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* pixel = Source.Bits + y * line;
        for (std::int64_t x = 0; x < width; ++x, pixel += 3) {
            if (!WholeCube && unsigned(pixel[2] - FirstRed) >= unsigned(Reds)) continue;
            const std::uint32_t key = PixelColor(pixel) - base;
            if (++Table[key] == 0) [[unlikely]]
                Carries.push_back(key + base);
        }
    }
}

// Appends the counts of the slab's table, then the carried multiples of 256, to Counts; fails when they
// would pass Capacity. Leaves the table zero again.
bool GatherSlab(std::uint8_t* Table, std::int64_t Bytes, std::uint32_t Base, std::vector<std::uint32_t>& Carries,
                std::vector<TZvColorCount>& Counts, std::size_t Capacity) {
    for (std::int64_t at = 0; at < Bytes; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, Table + at, 8);
        if (word == 0) continue;
        for (int b = 0; b < 8; ++b) {
            const std::uint32_t count = (word >> (8 * b)) & 0xFF;
            if (count == 0) continue;
            if (Counts.size() == Capacity) return false;
            Counts.push_back(TZvColorCount{Base + std::uint32_t(at + b), count});
        }
        std::memset(Table + at, 0, 8);
    }
    std::sort(Carries.begin(), Carries.end());
    for (std::size_t k = 0; k < Carries.size();) {
        std::size_t end = k;
        while (end < Carries.size() && Carries[end] == Carries[k])
            ++end;
        if (Counts.size() == Capacity) return false;
        Counts.push_back(TZvColorCount{Carries[k], std::uint32_t(256 * (end - k))});
        k = end;
    }
    Carries.clear();
    return true;
}

}  // namespace

bool CountColors(const TZvDIBRecord& Source, std::int64_t Budget, std::vector<TZvColorCount>& Counts) {
    Counts.clear();
    const std::int64_t pixels = std::int64_t(Source.Header.biWidth) * RowsOf(Source);
    // Carries: at most one per 256 pixels, in the slab that holds the most pixels.
    const std::int64_t carryBytes = std::int64_t(sizeof(std::uint32_t)) * (pixels / 256 + 1);
    // Half of the rest goes to the slab table, the other half and what the table does not take to the list.
    const std::int64_t reds = std::min<std::int64_t>(RedValues, (Budget - carryBytes) / 2 / ColorSlabBytes);
    if (reds < 1) return false;
    const std::int64_t tableBytes = reds * ColorSlabBytes;
    const std::int64_t capacity = std::min<std::int64_t>(
        pixels, (Budget - carryBytes - tableBytes) / std::int64_t(sizeof(TZvColorCount)));

    TSlabTable table(static_cast<std::size_t>(tableBytes));
    std::vector<std::uint32_t> carries;
    carries.reserve(static_cast<std::size_t>(pixels / 256 + 1));
    Counts.reserve(static_cast<std::size_t>(capacity));
    for (int first = 0; first < RedValues; first += int(reds)) {
        const int span = std::min(int(reds), RedValues - first);
        if (span == RedValues)
            CountSlab<true>(Source, 0, span, table.Bytes(), carries);
        else
            CountSlab<false>(Source, first, span, table.Bytes(), carries);
        if (!GatherSlab(table.Bytes(), std::int64_t(span) * ColorSlabBytes, std::uint32_t(first) << 16, carries,
                        Counts, static_cast<std::size_t>(capacity))) {
            std::vector<TZvColorCount>().swap(Counts);
            return false;
        }
    }
    return true;
}

}  // namespace zv
