/*
 * Checks each pixel of an image against the palette entries the rules allow, and words the message
 * for those that fail. CheckImage builds the set of allowed entries once, then has the pixels
 * visited row by row; each visit feeds the counts in the report and a short list of the first
 * misfits. OffPaletteMessage later turns that list and a total into one line of text. Indexed
 * images are judged once per table entry, others once per run of equal colours.
 */
#include "cli/Check.h"

#include <cstdio>
#include <limits>
#include <unordered_map>

#include "app/Language.h"
#include "cli/ImagePixels.h"

namespace zv::cli {

namespace {

// Packs a colour as 0xRRGGBB, so 255, 128, 0 gives 0xFF8000. rgbReserved is left out, so colours
// that differ only there count as equal.
std::uint32_t KeyOf(const RGBQUAD& Color) {
    return std::uint32_t(Color.rgbRed) << 16 | std::uint32_t(Color.rgbGreen) << 8 | Color.rgbBlue;
}

// The entries a pixel may have, and the distance of any colour to the nearest of them.
class TAllowedEntries {
  public:
    explicit TAllowedEntries(const TCheckRules& Rules) : FColors(Rules.Colors), FMeasure(Rules.Distances) {
        for (int i = 0; i < MaxColorTableEntries; ++i) {
            // A TransparentIndex outside the table, such as -1, matches no i and so excludes
            // nothing.
            FAllowed[std::size_t(i)] =
                i < Rules.EntryCount && !Rules.Excluded[std::size_t(i)] && i != Rules.TransparentIndex;
            // emplace leaves an existing key alone, so when entries 2 and 5 share a colour,
            // IndexOf answers 2.
            if (FAllowed[std::size_t(i)]) FIndexOf.emplace(KeyOf(FColors[std::size_t(i)]), i);
        }
    }

    bool Allowed(int Index) const { return FAllowed[std::size_t(Index)]; }
    bool Is(int Index, const RGBQUAD& Color) const {
        return KeyOf(FColors[std::size_t(Index)]) == KeyOf(Color);
    }
    // The first entry allowed of exactly this colour; -1 for none.
    int IndexOf(const RGBQUAD& Color) const {
        const auto found = FIndexOf.find(KeyOf(Color));
        return found == FIndexOf.end() ? -1 : found->second;
    }
    // The distance to the nearest entry allowed; the largest distance there is when none is. 0 unless
    // distances are measured.
    double Nearest(const RGBQUAD& Color) {
        if (!FMeasure) return 0;
        // One emplace both looks up and reserves the slot: a known colour returns at once, a new
        // one holds 0.0 until the search below fills it in.
        const auto [cached, fresh] = FNearest.emplace(KeyOf(Color), 0.0);
        if (!fresh) return cached->second;
        double best = ColorDistance(RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0});
        for (int i = 0; i < MaxColorTableEntries; ++i)
            if (FAllowed[std::size_t(i)])
                best = std::min(best, ColorDistance(Color, FColors[std::size_t(i)]));
        cached->second = best;
        return best;
    }

  private:
    // A reference into the rules, which must therefore outlive this object.
    const TZvPaletteColors& FColors;
    bool FMeasure;
    std::bitset<MaxColorTableEntries> FAllowed;
    std::unordered_map<std::uint32_t, int> FIndexOf;
    std::unordered_map<std::uint32_t, double> FNearest;
};

// Each pixel of the image in turn, from the top left: Visit(X, Y, Color, Index, Right, Distance).
template <class TVisit>
void VisitPixels(const TImagePixels& Pixels, const TCheckRules& Rules, TAllowedEntries& Entries,
                 const TVisit& Visit) {
    const std::size_t width = std::size_t(Pixels.Width());
    std::vector<RGBQUAD> colors(width);
    if (Pixels.Indexed()) {
        // Each index is right or wrong for every pixel alike.
        bool right[MaxColorTableEntries];
        double distance[MaxColorTableEntries];
        for (int t = 0; t < MaxColorTableEntries; ++t) {
            RGBQUAD color = Pixels.Table()[t];
            color.rgbReserved = 0;
            // With Indices the pixel's own number must be allowed and keep its colour; otherwise
            // any allowed entry of that colour will do. If 3 and 9 are both red and 3 is excluded,
            // a red pixel of index 3 is wrong under the first rule and right under the second.
            right[t] =
                Rules.Indices ? Entries.Allowed(t) && Entries.Is(t, color) : Entries.IndexOf(color) >= 0;
            distance[t] = right[t] ? 0 : Entries.Nearest(color);
        }
        std::vector<std::uint8_t> indices(width);
        for (int y = 0; y < Pixels.Height(); ++y) {
            Pixels.Indices(y, indices.data());
            for (std::size_t x = 0; x < width; ++x) {
                const int index = indices[x];
                Visit(int(x), y, Pixels.Table()[index], index, right[index], distance[index]);
            }
        }
        return;
    }
    // KeyOf never exceeds 0xFFFFFF, so this start value matches no colour and the first pixel is
    // looked up. After that a lookup happens only where the colour changes, also across row ends.
    std::uint32_t lastKey = std::numeric_limits<std::uint32_t>::max();
    int lastIndex = -1;
    double lastDistance = 0;
    for (int y = 0; y < Pixels.Height(); ++y) {
        Pixels.Colors(y, colors.data());
        for (std::size_t x = 0; x < width; ++x) {
            if (KeyOf(colors[x]) != lastKey) {
                lastKey = KeyOf(colors[x]);
                lastIndex = Entries.IndexOf(colors[x]);
                lastDistance = lastIndex >= 0 ? 0 : Entries.Nearest(colors[x]);
            }
            Visit(int(x), y, colors[x], lastIndex, lastIndex >= 0, lastDistance);
        }
    }
}

}  // namespace

void CheckImage(TZvDIB& Dib, const TCheckRules& Rules, const TZvTransparencyMask* Mask, TFileReport& Report,
                std::vector<TOffPixel>& First) {
    const TImagePixels pixels(Dib);
    TAllowedEntries entries(Rules);
    // A mask of another size is ignored, and every pixel is then checked.
    if (Mask != nullptr && (Mask->Width != pixels.Width() || Mask->Height != pixels.Height())) Mask = nullptr;
    Report.Width = pixels.Width();
    Report.Height = pixels.Height();
    const bool indexed = pixels.Indexed();
    VisitPixels(pixels, Rules, entries,
                [&](int X, int Y, const RGBQUAD& Color, int Index, bool Right, double Distance) {
                    // Y counts image rows, while the mask is asked by the row MemoryRow gives. A
                    // transparent pixel counts as right at distance 0, and its index is not marked
                    // as used.
                    if (Mask != nullptr && Mask->IsTransparent(X, pixels.MemoryRow(Y))) {
                        Report.Count(true, 0);
                        return;
                    }
                    Report.Count(Right, Distance);
                    // For true colour, Index is the matching allowed entry, or -1, which must not
                    // reach set.
                    if (Right && Index >= 0) Report.IndicesUsed.set(std::size_t(Index));
                    // An indexed image marks the pixel's own index even when it is wrong.
                    if (indexed) Report.IndicesUsed.set(std::size_t(Index));
                    if (!Right && First.size() < ShownOffPixels)
                        First.push_back(TOffPixel{X, Y, Color, indexed ? Index : -1});
                });
    Report.Passed = Report.Changed == 0;
}

// Count may be larger than First, which CheckImage stops filling at ShownOffPixels. A red pixel at
// column 3, row 5 without an index adds " (3,5) #FF0000".
std::string OffPaletteMessage(std::int64_t Count, const std::vector<TOffPixel>& First) {
    char head[96];
    std::snprintf(head, sizeof head, Tr("ﾊﾟﾚｯﾄ外の画素 %lld 個:"), static_cast<long long>(Count));
    std::string text = head;
    for (std::size_t i = 0; i < First.size(); ++i) {
        const TOffPixel& p = First[i];  // rgbReserved of a table's colour is not shown
        char color[8];
        std::snprintf(color, sizeof color, "#%02X%02X%02X", p.Color.rgbRed, p.Color.rgbGreen,
                      p.Color.rgbBlue);
        text +=
            std::string(i == 0 ? " " : ", ") + "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
        if (p.Index >= 0) {
            char index[32];
            std::snprintf(index, sizeof index, Tr(" %d番"), p.Index);
            text += index;
        }
        text += std::string(" ") + color;
    }
    return text;
}

}  // namespace zv::cli
