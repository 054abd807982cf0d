/*
 * Checks that spreading work over threads leaves the result unchanged. The first tests drive the
 * sharing functions directly: RunParts with counters, exceptions and thread ids, then RunRowBands
 * with a tally for each row. The last test runs whole converters under worker limits of 1, 2 and 8
 * and compares the pixel bytes they produce. That limit is set by a call of its own and not passed
 * to the converter, so it has to be set before each conversion and cleared at the end.
 */
#include "image/convert/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/convert/Converters.h"
#include "tests/support/RecordBuilder.h"

namespace zv {
namespace {

using test::TColor;
using test::TOwnedRecord;

TEST(RunParts, RunsEveryPartOnceAndRaisesTheLowestPartsException) {
    std::vector<std::atomic<int>> runs(40);
    RunParts(40, [&](int p) { ++runs[std::size_t(p)]; });
    for (std::size_t p = 0; p < runs.size(); ++p)
        EXPECT_EQ(runs[p].load(), 1) << "part " << p;

    // Parts 4 and 9 of 12 throw, so 10 finish. Which of the two throws first depends on
    // scheduling; the lower part number decides which exception reaches the caller, so the outcome
    // is the same on every run.
    std::atomic<int> finished{0};
    try {
        RunParts(12, [&](int p) {
            if (p == 9 || p == 4) throw std::runtime_error("part " + std::to_string(p));
            ++finished;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 4");
    }
    EXPECT_EQ(finished.load(), 10) << "the other parts still ran";
}

TEST(RunParts, RunsOnAtMostTheThreadsAskedFor) {
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex guard;
    std::set<std::thread::id> used;
    RunParts(
        64,
        [&](int) {
            const std::lock_guard<std::mutex> lock(guard);
            used.insert(std::this_thread::get_id());
        },
        1);
    EXPECT_EQ(used, std::set<std::thread::id>{caller}) << "one thread: the calling one";
    used.clear();
    RunParts(
        64,
        [&](int) {
            // The pause gives further threads time to take parts, so that a fourth one would show
            // up in the set. It comes before the lock, since sleeping under the lock would make
            // the parts wait for each other.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::lock_guard<std::mutex> lock(guard);
            used.insert(std::this_thread::get_id());
        },
        3);
    EXPECT_LE(used.size(), 3u);
}

TEST(RunRowBands, CoversEveryRowOnceInBandsOfAboutEqualSize) {
    for (int bands : {1, 2, 7}) {
        std::vector<int> seen(1001);
        RunRowBands(1001, bands, [&](int b, std::int64_t first, std::int64_t end) {
            // Two bands of 1001 rows cannot be equal, one has 501; seven bands come out even at
            // 143. The tally needs no lock as long as the bands are disjoint, because each element
            // is then touched by one band.
            EXPECT_LE(end - first, 1001 / bands + 1) << "band " << b;
            for (std::int64_t y = first; y < end; ++y)
                ++seen[std::size_t(y)];
        });
        EXPECT_EQ(seen, std::vector<int>(1001, 1)) << bands << " bands";
    }
    EXPECT_EQ(RowBandCount(10, 10), 1) << "a small image stays on the calling thread";
}

std::vector<std::uint8_t> PixelBytes(const TZvDIBRecord& Record) {
    return std::vector<std::uint8_t>(Record.Bits, Record.Bits + Record.Size);
}

// The converters that share rows out: the same bytes whatever the number of workers, on images large
// enough for several bands (an odd width, so that rows end inside a word).
TEST(Workers, TheConvertersThatShareRowsOutGiveTheSameBytesOnOneWorkerAndOnMany) {
    const int width = 1201, height = 900;
    std::mt19937 random(8);
    std::vector<TColor> pixels;
    // The largest channel values are 1200 / 5 + 7 = 247, 899 / 4 = 224 and 3 * 60 = 180, so none
    // wraps in its byte.
    for (int k = 0; k < width * height; ++k)
        pixels.push_back(TColor{std::uint8_t(k % width / 5 + random() % 8), std::uint8_t(k / width / 4),
                                std::uint8_t(random() % 4 * 60)});
    TOwnedRecord trueColor;
    test::MakeTrueColorImage(trueColor, width, height, pixels);
    std::vector<TColor> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(TColor{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    std::vector<std::uint8_t> values;
    for (int k = 0; k < width * height; ++k)
        values.push_back(std::uint8_t(random()));
    TOwnedRecord eightBit;
    // The negative height makes this source top-down.
    test::Make8BitImage(eightBit, width, -height, table, values);

    using TReducer = void (*)(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&);
    using TExpander = void (*)(const TZvDIBRecord&, TZvDIBRecord&);
    // Exactly one of Reduce and Expand is set in a case, because the two kinds of converter take
    // different arguments.
    const struct {
        const char* Name;
        TReducer Reduce;
        TExpander Expand;
        const TZvDIBRecord& Source;
    } cases[] = {
        {"24 to 8 bits, High", ConvertTrueColorTo8BitRGBHigh, nullptr, trueColor.Record},
        {"24 to 4 bits, High", ConvertTrueColorTo4BitRGBHigh, nullptr, trueColor.Record},
        {"24 to 8 bits, Low", ConvertTrueColorTo8BitRGBLow, nullptr, trueColor.Record},
        {"24 to 4 bits, Low", ConvertTrueColorTo4BitRGBLow, nullptr, trueColor.Record},
        {"8 to 24 bits", nullptr, Convert8BitRGBToTrueColor, eightBit.Record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::vector<std::uint8_t>> results;
        for (int workers : {1, 2, 8}) {
            SetWorkerLimit(workers);
            TOwnedRecord result;
            if (c.Reduce != nullptr)
                c.Reduce(c.Source, result.Record, {});
            else
                c.Expand(c.Source, result.Record);
            results.push_back(PixelBytes(result.Record));
        }
        // The limit outlives the loop; without this call later tests would run under the last one,
        // 8.
        SetWorkerLimit(0);
        EXPECT_TRUE(results[0] == results[1] && results[0] == results[2]);
    }
}

}  // namespace
}  // namespace zv
