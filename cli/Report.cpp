/*
 * Compares a mapped image with its source pixel by pixel, adds the results to a file's report and
 * writes the reports out as JSON. Distances and the metric's name both come from one metric held
 * for the whole process, so it must be set before measuring starts and left alone until the report
 * is written.
 */
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include "cli/Files.h"
#include "cli/ImagePixels.h"
#include "image/convert/ColorMetrics.h"

namespace zv::cli {

namespace {

const TZvColorMetricRow* GMetric = FindColorMetric(zvcmRgb);

}  // namespace

void SetReportMetric(TZvColorMetric Metric) {
    GMetric = FindColorMetric(Metric);
}

double ColorDistance(const RGBQUAD& A, const RGBQUAD& B) {
    return GMetric->Distance(GMetric->Convert(A.rgbRed, A.rgbGreen, A.rgbBlue),
                             GMetric->Convert(B.rgbRed, B.rgbGreen, B.rgbBlue));
}

const char* MetricName() {
    return GMetric->Metric == zvcmRgb ? "rgb-squared" : GMetric->Word;
}

// Result must be indexed and Source must have its size: the row buffers take their length from
// Result, yet Colors writes a whole row of Source into one.
void MeasureMapping(TZvDIB& Source, TZvDIB& Result, TFileReport& Report) {
    const TImagePixels before(Source), after(Result);
    Report.Width = after.Width();
    Report.Height = after.Height();
    std::vector<RGBQUAD> was(std::size_t(after.Width())), is(was.size());
    std::vector<std::uint8_t> indices(was.size());
    for (int y = 0; y < after.Height(); ++y) {
        before.Colors(y, was.data());
        after.Colors(y, is.data());
        after.Indices(y, indices.data());
        for (std::size_t x = 0; x < was.size(); ++x) {
            const double distance = ColorDistance(was[x], is[x]);
            // Exact means distance 0 under the metric in use, not equal bytes. Counts add to what
            // Report already holds, so it should come in fresh.
            Report.Count(distance == 0, distance);
            Report.IndicesUsed.set(indices[x]);
        }
    }
}

namespace {

nlohmann::ordered_json EntryOf(const TFileReport& Report) {
    nlohmann::ordered_json entry;
    entry["file"] = Report.File;
    if (!Report.Output.empty() && Report.Error.empty()) entry["output"] = Report.Output;
    if (!Report.Error.empty()) {
        entry["error"] = Report.Error;
        // A failed file gets no figures, since its counts may be partial or still zero.
        return entry;
    }
    if (Report.Passed) entry["passed"] = *Report.Passed;
    entry["width"] = Report.Width;
    entry["height"] = Report.Height;
    entry["pixels"] = Report.Width * Report.Height;
    entry["exact"] = Report.Exact;
    entry["changed"] = Report.Changed;
    const std::int64_t pixels = Report.Exact + Report.Changed;
    entry["metric"] = MetricName();
    // Exact pixels count in the mean: three exact and one at distance 8 give 2. An image without
    // pixels gives 0 instead of dividing by zero.
    entry["mean_distance"] = pixels == 0 ? 0.0 : Report.DistanceSum / double(pixels);
    entry["worst_distance"] = Report.WorstDistance;
    // Made an array from the start, so that no indices come out as [] and not null.
    nlohmann::ordered_json indices = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < Report.IndicesUsed.size(); ++i)
        if (Report.IndicesUsed[i]) indices.push_back(i);
    entry["indices_used"] = indices;
    return entry;
}

}  // namespace

// Target.Wanted is not looked at here, so the caller decides whether to write. No reports still
// give a valid empty array.
void WriteReport(const std::vector<TFileReport>& Reports, const TReportTarget& Target) {
    // One file a line. Names are bytes, not always UTF-8: other bytes are written as U+FFFD.
    std::string text = "[";
    for (std::size_t i = 0; i < Reports.size(); ++i)
        text += (i == 0 ? "\n" : ",\n") +
                EntryOf(Reports[i]).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += "\n]\n";
    WriteOutput(Target.File, reinterpret_cast<const std::uint8_t*>(text.data()), std::int64_t(text.size()));
}

}  // namespace zv::cli
