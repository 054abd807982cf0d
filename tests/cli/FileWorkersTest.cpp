// Files shared out to worker processes: every file's outcome reaches this process once, whether it is
// sent at once or kept in shared memory until the end, and a worker that dies mid-file costs that file
// only.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/FileWorkers.h"

namespace zv::cli {
namespace {

// An outcome that tells its file apart in every field; every seventh file fails.
void Fill(std::size_t I, TFileOutcome& Outcome) {
    TFileReport& r = Outcome.Report;
    r.Width = std::int64_t(I) + 1;
    r.Height = std::int64_t(I) * 3;
    r.Exact = std::int64_t(I) << 33;
    r.Changed = -std::int64_t(I);
    r.DistanceSum = double(I) / 8;
    r.WorstDistance = double(I) * 1.5;
    r.IndicesUsed[I % 256] = true;
    r.IndicesUsed[255 - I % 256] = true;
    if (I % 3 != 0) r.Passed = I % 3 == 1;
    if (I % 7 == 5)
        Outcome.Failure = TFailure{"f" + std::to_string(I), "EClass", "failed " + std::to_string(I)};
}

void ExpectOutcomeOf(std::size_t I, const TFileOutcome& Got) {
    TFileOutcome want;
    Fill(I, want);
    const TFileReport &g = Got.Report, &w = want.Report;
    EXPECT_EQ(g.Width, w.Width) << I;
    EXPECT_EQ(g.Height, w.Height) << I;
    EXPECT_EQ(g.Exact, w.Exact) << I;
    EXPECT_EQ(g.Changed, w.Changed) << I;
    EXPECT_EQ(g.DistanceSum, w.DistanceSum) << I;
    EXPECT_EQ(g.WorstDistance, w.WorstDistance) << I;
    EXPECT_EQ(g.IndicesUsed, w.IndicesUsed) << I;
    EXPECT_EQ(g.Passed, w.Passed) << I;
    ASSERT_EQ(Got.Failure.has_value(), want.Failure.has_value()) << I;
    if (want.Failure) {
        EXPECT_EQ(Got.Failure->File, want.Failure->File);
        EXPECT_EQ(Got.Failure->ClassName, want.Failure->ClassName);
        EXPECT_EQ(Got.Failure->Message, want.Failure->Message);
    }
}

TEST(FileWorkers, EveryOutcomeArrivesOnceWithAllItsFields) {
    const std::size_t count = 97;
    for (const int workers : {1, 2, 5})
        for (const bool prompt : {false, true}) {
            std::vector<int> arrived(count);
            RunInWorkers(count, workers, prompt, Fill, [&](std::size_t I, TFileOutcome& Outcome) {
                ASSERT_LT(I, count);
                ++arrived[I];
                ExpectOutcomeOf(I, Outcome);
            });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(arrived[i], 1) << i << " on " << workers << (prompt ? " prompt" : "");
        }
}

TEST(FileWorkers, AWorkerKilledMidFileLosesThatFileOnly) {
    const std::size_t count = 40, killed = 17;
    for (const bool prompt : {false, true}) {
        std::vector<int> arrived(count);
        RunInWorkers(
            count, 3, prompt,
            [&](std::size_t I, TFileOutcome& Outcome) {
                if (I == killed) ::raise(SIGKILL);
                Fill(I, Outcome);
            },
            [&](std::size_t I, TFileOutcome& Outcome) {
                ASSERT_LT(I, count);
                ++arrived[I];
                if (I != killed) return ExpectOutcomeOf(I, Outcome);
                ASSERT_TRUE(Outcome.Failure.has_value());
                EXPECT_EQ(Outcome.Failure->Message, "作業ﾌﾟﾛｾｽが異常終了: ｼｸﾞﾅﾙ 9");
            });
        // The files the killed worker ended before it died, and those the others took after, all arrive.
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(arrived[i], 1) << i << (prompt ? " prompt" : "");
    }
}

}  // namespace
}  // namespace zv::cli
