// The PixelFormat property of TZvDIB and the progress reports of a conversion.
#include "image/ZvDIB.h"
#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"

namespace zv {

namespace {

constexpr const char* FormatNames[] = {"1Bit", "4Bit", "4BitRLE", "8Bit", "8BitRLE", "24Bit"};

// "PixelFormat 24Bit -> 8Bit": the message of the progress reports of a conversion.
std::string ProgressMessage(TZvPixelFormat Current, TZvPixelFormat Target) {
    return std::string("PixelFormat ") + FormatNames[Current] + " -> " + FormatNames[Target];
}

// The bits of a pixel of a format with a colour table, 0 for the others.
int IndexBits(TZvPixelFormat Format) {
    switch (Format) {
        case zvpf1Bit:
            return 1;
        case zvpf4Bit:
        case zvpf4BitRLE:
            return 4;
        case zvpf8Bit:
        case zvpf8BitRLE:
            return 8;
        default:
            return 0;
    }
}

// Whether every pixel keeps its index and its colour-table entry through the conversion: the depth
// expansions and the run-length codecs do; the reductions and everything from or to 24 bits build a
// table of their own.
bool KeepsIndices(TZvPixelFormat From, TZvPixelFormat To) {
    return IndexBits(From) > 0 && IndexBits(To) >= IndexBits(From);
}

}  // namespace

TZvPixelFormat TZvDIB::GetPixelFormat() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetPixelFormat: InternalDIB Should not be Nil");
    return FInternalDIB->GetPixelFormat();
}

void TZvDIB::SetPixelFormat(TZvPixelFormat Value) {
    const TZvPixelFormat current = GetPixelFormat();
    if (current == Value) return;
    UniqueDIB();
    // A conversion without steps has no message (a halftone target has no format name).
    const std::int32_t steps = PaletteProgressSteps(current, Value);
    ConvertWithProgress(
        steps, steps > 0 ? ProgressMessage(current, Value) : std::string(), [&](const TProgressStep& Step) {
            FInternalDIB->SetPixelsFormat(Value, FReductionQuality, ColorToRGB(FWhiteColor), Step);
        });
    // A transparent index names an entry of the old table; a new table has no such entry.
    if (!KeepsIndices(current, Value)) FInternalDIB->FTransparentIndex = -1;
    UpdatePaletteModified();
    Changed(this);
}

void TZvDIB::MapToPalette(const TZvPaletteColors& Palette, TZvDitherMode Dither) {
    TZvMapOptions options;
    options.Dither = Dither;
    MapToPalette(Palette, options);
}

void TZvDIB::MapToPalette(const TZvPaletteColors& Palette, const TZvMapOptions& Options) {
    const TZvPixelFormat current = GetPixelFormat();
    UniqueDIB();
    // The pixels that were transparent in the file, unless the caller names others.
    TZvMapOptions options = Options;
    const std::shared_ptr<const TZvTransparencyMask> held = FInternalDIB->FTransparency;
    if (options.Transparency == nullptr) options.Transparency = held.get();
    ConvertWithProgress(
        PaletteMappingSteps, std::string("MapToPalette ") + FormatNames[current] + " -> 8Bit",
        [&](const TProgressStep& Step) { FInternalDIB->MapPixelsToPalette(Palette, options, Step); });
    FInternalDIB->FTransparentIndex = Options.TransparentIndex;
    Changed(this);
}

void TZvDIB::ConvertWithProgress(std::int32_t Steps, const std::string& Message,
                                 const std::function<void(const TProgressStep& Step)>& Convert) {
    const bool progress = Steps > 0;
    if (progress) {
        InitProgress(Steps, Message);
        StartProgress();
    }
    try {
        Convert([this] { DIBProgressStep(); });
    } catch (...) {
        UpdatePaletteModified();
        if (progress) EndProgress();
        throw;
    }
    UpdatePaletteModified();
    if (progress) EndProgress();
}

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

void TZvDIB::DIBProgressStep() {
    ++FProgressCount;
    if (FProgressCount == FProgressTotal) return;
    ReportProgress(psRunning, static_cast<BYTE>(FProgressCount * 100 / FProgressTotal), false);
}

void TZvDIB::EndProgress() {
    ReportProgress(psEnding, 100, true);
}

}  // namespace zv
