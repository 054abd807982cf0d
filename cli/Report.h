// The report of a mapping or a check, one entry a file, written as a JSON array.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/ZvDIB.h"
#include "image/storage/PaletteColors.h"
#include "platform/system/WinTypes.h"

namespace zv::cli {

// The report's metric (squared RGB unless set), the distance between two colours under it, and its name
// in the report.
void SetReportMetric(TZvColorMetric Metric);
double ColorDistance(const RGBQUAD& A, const RGBQUAD& B);
const char* MetricName();

// What became of one file.
struct TFileReport {
    std::string File;
    std::string Output;  // empty for a check
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::int64_t Exact = 0;    // pixels whose colour is, or was already, a palette colour they may have
    std::int64_t Changed = 0;  // the other pixels: changed by the mapping, refused by the check
    double DistanceSum = 0;
    double WorstDistance = 0;
    std::bitset<256> IndicesUsed;
    std::optional<bool> Passed;  // a check's verdict
    std::string Error;           // "CLASS: MESSAGE" of a file that failed; nothing else is then reported

    // One pixel, exact or not, at Distance from the colour it has or had.
    void Count(bool IsExact, double Distance) {
        if (IsExact) {
            ++Exact;
            return;
        }
        ++Changed;
        DistanceSum += Distance;
        if (Distance > WorstDistance) WorstDistance = Distance;
    }
};

// Counts the pixels of Result, the mapping of Source, against Source's colours into Report.
void MeasureMapping(TZvDIB& Source, TZvDIB& Result, TFileReport& Report);

// Where the report goes: nowhere, standard output ("-") or a file.
struct TReportTarget {
    bool Wanted = false;
    std::string File = "-";
};

// Writes Reports as a JSON array to Target (standard output or a file by the save rules).
void WriteReport(const std::vector<TFileReport>& Reports, const TReportTarget& Target);

}  // namespace zv::cli
