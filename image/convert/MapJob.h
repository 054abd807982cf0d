// What every dither mode of the mapping onto a palette is given: the source rows, the result's rows, the
// search of the allowed entries, and which pixels are transparent.
#pragma once

#include <cstdint>
#include <functional>

#include "image/convert/PaletteSearch.h"
#include "image/storage/DIBRecord.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"
#include "image/storage/Transparency.h"
#include "platform/gdi/DibLayout.h"

namespace zv {

struct TZvMapJob {
    const TZvDIBRecord& Source;
    std::uint8_t* Dest;  // 8-bit rows of DestLine bytes, in the source's memory order
    std::int64_t DestLine;
    const TZvPaletteSearch& Search;
    int Strength;     // percent of the error passed on
    bool Serpentine;  // diffusion scans every other row right to left
    // The transparent pixels get TransparentIndex; -1 when there is none (then no pixel is transparent).
    int TransparentIndex;
    const TZvTransparencyMask* Mask;  // the pixels marked transparent, or nullptr
    std::int32_t Key;                 // pixels of this colour (blue | green << 8 | red << 16) too, or -1
    const TProgressStep& Progress;
    int Threads;  // 0: as the image's size asks

    std::int64_t Width() const { return Source.Header.biWidth; }
    std::int64_t Rows() const { return RowCount(Source.Header); }
    std::int64_t SourceLine() const { return LineSize(Source.Header.biWidth, Source.Header.biBitCount); }
    // The row of the picture, counted from its top, that memory row Y shows.
    std::int64_t PictureRow(std::int64_t Y) const { return Source.Header.biHeight > 0 ? Rows() - 1 - Y : Y; }
    bool HasTransparency() const { return TransparentIndex >= 0 && (Mask != nullptr || Key >= 0); }
};

// The colours of Count pixels of memory row Y from pixel X, as blue, green and red bytes.
void ReadColours(const TZvDIBRecord& Source, std::int64_t Y, std::int64_t X, std::int64_t Count,
                 std::uint8_t* Colours);

// Marks in Transparent (one byte a pixel, 1 or 0) which of Count pixels of memory row Y from pixel X are
// transparent, Colours holding their colours as ReadColours gives them. Only for a job with transparency.
void ReadTransparency(const TZvMapJob& Job, std::int64_t Y, std::int64_t X, std::int64_t Count,
                      const std::uint8_t* Colours, std::uint8_t* Transparent);

// Runs MapRow(y) for every memory row, the rows shared among the job's threads in parts of a fixed number
// of rows; the calling thread works too and alone reports progress, as rows are finished. An exception
// from the progress step stops the others.
void MapRowsInParallel(const TZvMapJob& Job, const std::function<void(std::int64_t)>& MapRow);
// The same, MapRow(y, Worker) told which of the MappingWorkers(Job) workers maps the row: a worker maps
// one row at a time, so what it keeps for itself needs no lock.
void MapRowsInParallel(const TZvMapJob& Job, const std::function<void(std::int64_t, int)>& MapRow);
int MappingWorkers(const TZvMapJob& Job);

// The threads worth starting for Pixels pixels (at most the job's count when it gives one).
int MappingThreads(const TZvMapJob& Job, std::int64_t Pixels);

// Reports the steps due when Done of Total rows are finished; Reported counts those already reported.
void ReportRows(const TProgressStep& Progress, std::int64_t Done, std::int64_t Total, int& Reported);

}  // namespace zv
