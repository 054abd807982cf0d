/*
 * Checks what SetPixelFormat does around a conversion: which progress reports it sends, how often
 * it notifies, and what remains of the image when it fails. Tests prepare their image before they
 * attach a TRecorder, so that conversions made in preparation leave no reports, and then compare
 * what the recorder kept. A second holder of the same storage shows whether a copy was made. The
 * recorder can also raise from inside a running report, which stands for a conversion stopped
 * halfway.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

struct TReport {
    TProgressStage Stage;
    int Percent;
    bool RedrawNow;
    std::string Message;
    TRect R;
    friend bool operator==(const TReport&, const TReport&) = default;
};

// R is compared but not printed, so two reports that look alike in a failure message can differ in
// the rectangle.
std::ostream& operator<<(std::ostream& os, const TReport& r) {
    return os << "{" << int(r.Stage) << ", " << r.Percent << ", " << r.RedrawNow << ", " << r.Message << "}";
}

// Records the progress reports and change notifications of a graphic.
struct TRecorder {
    // The handlers keep the addresses of the recorder and the image, so the recorder must not be
    // copied or moved, and the image must report nothing once the recorder is gone.
    explicit TRecorder(TZvDIB& dib) {
        dib.OnProgress = [this, &dib](TObject* sender, TProgressStage stage, BYTE percent, bool redraw,
                                      const TRect& r, const std::string& msg) {
            EXPECT_EQ(sender, &dib);
            Reports.push_back({stage, percent, redraw, msg, r});
            // Raised after the report is stored, and only from a running one, so the starting and
            // ending reports still get through.
            if (Throw && stage == psRunning) throw EOutOfResources("stop");
        };
        dib.OnChange = [this](TObject*) { ++Changes; };
    }
    std::vector<TReport> Reports;
    int Changes = 0;
    bool Throw = false;
};

// A 24-bit image of W x H with varied colours.
void MakeTrueColor(TZvDIB& dib, int w, int h) {
    dib.SetBitCount(24);
    dib.SetWidth(w);
    dib.SetHeight(h);
    TZvDIBRecord& r = dib.InternalDIB()->FDIB;
    for (int i = 0; i < r.Size; ++i)
        r.Bits[i] = std::uint8_t(i * 37 + (i >> 3));
}

TEST(PixelFormat, ANewImageIsEightBitAndAskingForItChangesNothing) {
    TZvDIB dib;
    EXPECT_EQ(dib.GetPixelFormat(), zvpf8Bit);
    TZvDIB sharer;
    sharer.Assign(&dib);
    TRecorder recorder(dib);
    dib.SetPixelFormat(zvpf8Bit);
    EXPECT_EQ(recorder.Changes, 0);
    EXPECT_EQ(dib.InternalDIB(), sharer.InternalDIB()) << "no copy";
}

TEST(PixelFormat, TrueColourToFourBitsReportsSixteenSteps) {
    TZvDIB dib;
    MakeTrueColor(dib, 7, 5);
    TRecorder recorder(dib);
    dib.SetPixelFormat(zvpf4Bit);
    const std::string msg = "PixelFormat 24Bit -> 4Bit";
    const TRect r = Rect(0, 0, 7, 5);
    std::vector<TReport> expected = {{psStarting, 0, false, msg, r}};
    // Step p of 16 is p * 100 / 16 rounded down: step 3 gives 18 (from 18.75) and step 15 gives
    // 93.
    for (int p : {6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93})
        expected.push_back({psRunning, p, false, msg, r});
    expected.push_back({psEnding, 100, true, msg, r});
    EXPECT_EQ(recorder.Reports, expected);
    EXPECT_EQ(recorder.Changes, 1);
    EXPECT_EQ(dib.GetPixelFormat(), zvpf4Bit);
    EXPECT_TRUE(dib.GetPaletteModified());
}

TEST(PixelFormat, TrueColourToEightBitsReports255RunningSteps) {
    TZvDIB dib;
    MakeTrueColor(dib, 9, 4);
    TRecorder recorder(dib);
    dib.SetPixelFormat(zvpf8Bit);
    ASSERT_EQ(recorder.Reports.size(), 257u);
    EXPECT_EQ(recorder.Reports[1].Percent, 0);
    EXPECT_EQ(recorder.Reports[255].Percent, 99);
    EXPECT_EQ(recorder.Reports[255].Message, "PixelFormat 24Bit -> 8Bit");
    EXPECT_EQ(recorder.Reports.back().Stage, psEnding);
}

TEST(PixelFormat, ConversionsWithoutAPaletteToMakeReportNothing) {
    struct Case {
        TZvPixelFormat from, to;
    } cases[] = {
        {zvpf4Bit, zvpf8Bit}, {zvpf8Bit, zvpf24Bit}, {zvpf8Bit, zvpfHalfTone}, {zvpf24Bit, zvpf1Bit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.from) << " -> " << int(c.to));
        TZvDIB dib;
        MakeTrueColor(dib, 5, 3);
        // Done before the recorder is attached, as making 4 or 8 bits from true colour reports
        // steps of its own.
        if (c.from != zvpf24Bit) dib.SetPixelFormat(c.from);
        TRecorder recorder(dib);
        dib.SetPixelFormat(c.to);
        EXPECT_TRUE(recorder.Reports.empty());
        EXPECT_EQ(recorder.Changes, 1);
    }
}

TEST(PixelFormat, HalfToneRendersAnEightBitImageAgain) {
    TZvDIB dib;
    // Fills the cache first, so that the null FPalette below shows the old handle was dropped
    // along with the old colours.
    HPALETTE cached = dib.GetPalette();
    ASSERT_NE(cached, nullptr);
    dib.SetPaletteModified(false);
    dib.SetPixelFormat(zvpfHalfTone);
    EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 215u);
    EXPECT_EQ(dib.InternalDIB()->FPalette, nullptr);
    EXPECT_TRUE(dib.GetPaletteModified());
}

TEST(PixelFormat, AFailedConversionReportsTheEndAndKeepsTheImage) {
    const test::TLiveObjects before;
    {
        TZvDIB dib;
        MakeTrueColor(dib, 6, 6);
        TZvDIB sharer;
        sharer.Assign(&dib);
        TRecorder recorder(dib);
        recorder.Throw = true;
        EXPECT_THROW(dib.SetPixelFormat(zvpf8Bit), EOutOfResources);
        // Starting, the first running report, which raises, and ending.
        ASSERT_EQ(recorder.Reports.size(), 3u);
        EXPECT_EQ(recorder.Reports.back().Stage, psEnding);
        EXPECT_EQ(recorder.Changes, 0);
        EXPECT_EQ(dib.GetPixelFormat(), zvpf24Bit);
        EXPECT_NE(dib.InternalDIB(), sharer.InternalDIB()) << "the copy on write happened first";

        recorder.Throw = false;
        recorder.Reports.clear();
        // The storage is no longer shared, so the first acquisition to fail belongs to the
        // conversion and not to a copy on write.
        TScopedFailure failure(1);
        EXPECT_THROW(dib.SetPixelFormat(zvpf4Bit), EOutOfResources);
        EXPECT_EQ(recorder.Reports.back().Stage, psEnding);
        EXPECT_EQ(recorder.Changes, 0);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
