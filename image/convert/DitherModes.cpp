/*
 * Keeps the dither modes in one constant table and finds a row by mode or by command word with a
 * linear scan, handing out pointers into that table.
 */
#include "image/convert/DitherModes.h"

namespace zv {

const std::array<TZvDitherModeRow, zvdmModeCount>& DitherModes() {
    // Built on the first call. Kernel must point at the shared kernel objects themselves, as
    // DiffuseImage picks its code by their address. A row too few would still compile, leaving a
    // zeroed last row with a null Word.
    static const std::array<TZvDitherModeRow, zvdmModeCount> modes = {{
        {zvdmNone, "none", "なし（&N）", nullptr, 0},
        {zvdmFloydSteinberg, "fs", "Floyd-Steinberg（&F）", &FloydSteinbergKernel, 0},
        {zvdmAtkinson, "atkinson", "Atkinson（&A）", &AtkinsonKernel, 0},
        {zvdmJarvisJudiceNinke, "jjn", "Jarvis-Judice-Ninke（&J）", &JarvisJudiceNinkeKernel, 0},
        {zvdmStucki, "stucki", "Stucki（&S）", &StuckiKernel, 0},
        {zvdmBurkes, "burkes", "Burkes（&B）", &BurkesKernel, 0},
        {zvdmSierra, "sierra", "Sierra（&I）", &SierraKernel, 0},
        {zvdmSierra2, "sierra2", "Sierra 2行（&T）", &Sierra2Kernel, 0},
        {zvdmSierraLite, "sierra-lite", "Sierra Lite（&L）", &SierraLiteKernel, 0},
        {zvdmBayer2, "bayer2", "組織的ディザ 2×2（&2）", nullptr, 2},
        {zvdmBayer4, "bayer4", "組織的ディザ 4×4（&4）", nullptr, 4},
        {zvdmBayer8, "bayer8", "組織的ディザ 8×8（&8）", nullptr, 8},
    }};
    return modes;
}

const TZvDitherModeRow* FindDitherMode(TZvDitherMode Mode) {
    // Compares the Mode field, not the position, so the lookup doesn't depend on the row order.
    for (const TZvDitherModeRow& row : DitherModes())
        if (row.Mode == Mode) return &row;
    return nullptr;
}

const TZvDitherModeRow* FindDitherMode(std::string_view Word) {
    // Compares whole text, case included: "fs" finds Floyd-Steinberg, "FS" gives nullptr.
    for (const TZvDitherModeRow& row : DitherModes())
        if (Word == row.Word) return &row;
    return nullptr;
}

}  // namespace zv
