// The PixelFormat property of TZvDIB and the progress reports of a conversion.
#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"

namespace zv {

namespace {

// Total is the number of steps a conversion reports: 16 for a 4-bit target, 256 for an 8-bit one.
struct TProgressPair {
    TZvPixelFormat Current;
    TZvPixelFormat Target;
    std::int32_t Total;
    const char* Message;
};

// The conversions whose converters make a palette and report its steps.
constexpr TProgressPair ProgressPairs[] = {
    {zvpf8Bit, zvpf4Bit, 16, "PixelFormat 8Bit -> 4Bit"},
    {zvpf8Bit, zvpf4BitRLE, 16, "PixelFormat 8Bit -> 4BitRLE"},
    {zvpf8BitRLE, zvpf4Bit, 16, "PixelFormat 8BitRLE -> 4Bit"},
    {zvpf8BitRLE, zvpf4BitRLE, 16, "PixelFormat 8BitRLE -> 4BitRLE"},
    {zvpf24Bit, zvpf4Bit, 16, "PixelFormat 24Bit -> 4Bit"},
    {zvpf24Bit, zvpf4BitRLE, 16, "PixelFormat 24Bit -> 4BitRLE"},
    {zvpf24Bit, zvpf8Bit, 256, "PixelFormat 24Bit -> 8Bit"},
    {zvpf24Bit, zvpf8BitRLE, 256, "PixelFormat 24Bit -> 8BitRLE"},
};

// Indexed by the value of a TZvPixelFormat, so the order must follow that enumeration.
const char* const FormatNames[] = {"1Bit", "4Bit", "4BitRLE", "8Bit", "8BitRLE", "24Bit"};

// Looks for the exact pair; nullptr means the conversion runs without progress reports, as 24Bit
// to 1Bit does.
const TProgressPair* FindProgressPair(TZvPixelFormat Current, TZvPixelFormat Target) {
    for (const TProgressPair& pair : ProgressPairs)
        if (pair.Current == Current && pair.Target == Target) return &pair;
    return nullptr;
}

}  // namespace

TZvPixelFormat TZvDIB::GetPixelFormat() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetPixelFormat: InternalDIB Should not be Nil");
    return FInternalDIB->GetPixelFormat();
}

void TZvDIB::SetPixelFormat(TZvPixelFormat Value) {
    const TZvPixelFormat current = GetPixelFormat();
    // Leaving before UniqueDIB keeps a shared storage shared and raises no change notification
    // when nothing changes.
    if (current == Value) return;
    // The conversion rewrites the storage in place; without a private copy, other images sharing
    // it would change too.
    UniqueDIB();
    const TProgressPair* progress = FindProgressPair(current, Value);
    if (progress != nullptr) {
        InitProgress(progress->Total, progress->Message);
        StartProgress();
    }
    try {
        FInternalDIB->SetPixelsFormat(Value, FReductionQuality, ColorToRGB(FWhiteColor),
                                      [this] { DIBProgressStep(); });
    } catch (...) {
        UpdatePaletteModified();
        // A start that was reported gets its end even on failure, before the exception goes on to
        // the caller.
        if (progress != nullptr) EndProgress();
        throw;
    }
    // Taken over before the end is reported, so a progress handler that redraws already finds
    // PaletteModified current.
    UpdatePaletteModified();
    if (progress != nullptr) EndProgress();
    UpdatePaletteModified();
    Changed(this);
}

// Unlike SetPixelFormat, this has no early return: an 8-bit image is mapped again, since its
// colours may differ from Palette. The source format is read first because the message names it.
void TZvDIB::MapToPalette(const TZvPaletteColors& Palette, TZvDitherMode Dither) {
    const TZvPixelFormat current = GetPixelFormat();
    UniqueDIB();
    InitProgress(PaletteMappingSteps, std::string("MapToPalette ") + FormatNames[current] + " -> 8Bit");
    StartProgress();
    try {
        FInternalDIB->MapPixelsToPalette(Palette, Dither, [this] { DIBProgressStep(); });
    } catch (...) {
        UpdatePaletteModified();
        EndProgress();
        throw;
    }
    UpdatePaletteModified();
    EndProgress();
    Changed(this);
}

// Must come before StartProgress and the steps: it resets the count and sets the total they divide
// by.
void TZvDIB::InitProgress(std::int32_t Total, const std::string& Message) {
    FProgressMessage = Message;
    FProgressTotal = Total;
    FProgressCount = 0;
}

void TZvDIB::ReportProgress(TProgressStage Stage, BYTE PercentDone, bool RedrawNow) {
    Progress(this, Stage, PercentDone, RedrawNow, Rect(0, 0, GetWidth(), GetHeight()), FProgressMessage);
}

void TZvDIB::StartProgress() {
    ReportProgress(psStarting, 0, false);
}

// Turns the step count into a percentage, rounded down: with 16 steps the first reports 100 / 16 =
// 6 and the fifteenth 1500 / 16 = 93. The last step stays silent, as EndProgress reports the 100.
void TZvDIB::DIBProgressStep() {
    ++FProgressCount;
    if (FProgressCount == FProgressTotal) return;
    ReportProgress(psRunning, static_cast<BYTE>(FProgressCount * 100 / FProgressTotal), false);
}

// The only report that asks for an immediate redraw, as the conversion is over by now.
void TZvDIB::EndProgress() {
    ReportProgress(psEnding, 100, true);
}

}  // namespace zv
