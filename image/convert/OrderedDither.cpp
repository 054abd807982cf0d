// Ordered dithering that mixes the two palette entries around a colour in the proportion that gives the
// colour, as positional dithering over an arbitrary palette does. For a colour c:
// - A is the nearest allowed entry to c (under the job's metric). When c is A's colour, the pixel is A.
// - B is the nearest allowed entry to the colour on the other side of c from A, 2c - A clamped to
//   0 .. 255 per channel. When B is A, the pixel is A.
// - p = (c - A)·(B - A) / |B - A|², in RGB, is the share of B in the mix of A and B nearest to c.
// - The pixel is B when (t + 1/2) / n² < p for the threshold t of its place in the n x n Bayer matrix
//   (column x mod n, row y mod n, counted from the picture's top-left corner), else A; in integers,
//   (2t + 1) |B - A|² < 2 n² (c - A)·(B - A).
// So a flat area on a palette colour stays that entry, a flat area between two entries repeats with the
// matrix's period, and no pixel depends on another.
#include "image/convert/OrderedDither.h"

#include <algorithm>
#include <vector>

namespace zv {

int BayerThreshold(int Side, int Row, int Column) {
    int value = 0;
    for (int bit = 1; bit < Side; bit *= 2) {  // the finest level the most significant
        const int r = (Row & bit) != 0, c = (Column & bit) != 0;
        // The quadrants of one doubling: 0 at the top left, 2 top right, 3 bottom left, 1 bottom right.
        value = 4 * value + (r ? (c ? 1 : 3) : (c ? 2 : 0));
    }
    return value;
}

std::uint8_t OrderedIndex(const TZvPaletteSearch& Search, int Side, int Red, int Green, int Blue,
                          std::int64_t X, std::int64_t Y) {
    const int a = Search.IndexOf(Red, Green, Blue);
    const TZvNearestEntry ea = Search.EntryOf(a);
    if (ea.Red == Red && ea.Green == Green && ea.Blue == Blue) return std::uint8_t(a);
    auto mirror = [](int C, int A) { return std::clamp(2 * C - A, 0, 255); };
    const int b = Search.IndexOf(mirror(Red, ea.Red), mirror(Green, ea.Green), mirror(Blue, ea.Blue));
    if (b == a) return std::uint8_t(a);
    const TZvNearestEntry eb = Search.EntryOf(b);
    const int dr = eb.Red - ea.Red, dg = eb.Green - ea.Green, db = eb.Blue - ea.Blue;
    const int along = (Red - ea.Red) * dr + (Green - ea.Green) * dg + (Blue - ea.Blue) * db;
    const int length = dr * dr + dg * dg + db * db;
    const int t = BayerThreshold(Side, int(Y % Side), int(X % Side));
    return std::uint8_t((2 * t + 1) * length < 2 * Side * Side * along ? b : a);
}

void DitherOrdered(const TZvMapJob& Job, int Side) {
    const std::int64_t width = Job.Width();
    const bool palette = Job.Source.Header.biBitCount != 24;
    MapRowsInParallel(Job, [&](std::int64_t Y) {
        constexpr std::int64_t chunk = 256;
        std::uint8_t colours[3 * chunk];
        std::uint8_t transparent[chunk];
        const std::int64_t pictureRow = Job.PictureRow(Y);
        const std::uint8_t* sourceRow = Job.Source.Bits + Y * Job.SourceLine();
        std::uint8_t* out = Job.Dest + Y * Job.DestLine;
        for (std::int64_t first = 0; first < width; first += chunk) {
            const std::int64_t count = std::min(chunk, width - first);
            const std::uint8_t* c = sourceRow + 3 * first;
            if (palette) {
                ReadColours(Job.Source, Y, first, count, colours);
                c = colours;
            }
            if (Job.HasTransparency()) ReadTransparency(Job, Y, first, count, c, transparent);
            for (std::int64_t n = 0; n < count; ++n) {
                const std::uint8_t* p = c + 3 * n;
                out[first + n] =
                    Job.HasTransparency() && transparent[n]
                        ? std::uint8_t(Job.TransparentIndex)
                        : OrderedIndex(Job.Search, Side, p[2], p[1], p[0], first + n, pictureRow);
            }
        }
    });
}

}  // namespace zv
