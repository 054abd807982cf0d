// The conversion dispatch: classifies the held image and changes it into another pixel format through a
// chain of one to three converters. Each step reads the previous step's working record and writes the
// next; the held image is replaced only when the whole chain has succeeded.
//
// The rules behind the chains: a run-length image is decoded first, a run-length target is encoded last
// from the uncompressed format of its depth, a depth change takes one converter, and no chain goes through
// 24 bits to reach a smaller depth. RLE8 to 24 bits is one converter that decodes straight into the
// 24-bit pixels.
#include <exception>

#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

constexpr const char* PixelFormatError = "TZvIntenalDIB.SetPixelsFormat: PixelFormat Error";
constexpr int MaxSteps = 3;

// What the converters of a chain may need besides their records.
struct TStepArguments {
    COLORREF KeyColor;
    const TProgressStep& Progress;
};

// A converter in the one form the dispatch calls.
using TConvert = void (*)(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TStepArguments& Arguments);

template <void (*Convert)(const TZvDIBRecord&, TZvDIBRecord&)>
void Plain(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TStepArguments&) {
    Convert(Source, Dest);
}

template <void (*Convert)(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&)>
void WithProgress(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TStepArguments& Arguments) {
    Convert(Source, Dest, Arguments.Progress);
}

template <void (*Convert)(const TZvDIBRecord&, TZvDIBRecord&, COLORREF)>
void WithKeyColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TStepArguments& Arguments) {
    Convert(Source, Dest, Arguments.KeyColor);
}

// One step of a chain: its converter and, for a converter that makes a palette, the number of progress
// steps it reports (one per colour it makes).
struct TStep {
    TConvert Convert = nullptr;
    std::int32_t PaletteSteps = 0;
};

constexpr TStep Decode4{Plain<Convert4BitRLETo4BitRGB>};
constexpr TStep Decode8{Plain<Convert8BitRLETo8BitRGB>};
constexpr TStep Decode8To24{Plain<Convert8BitRLEToTrueColor>};
constexpr TStep Encode4{Plain<Convert4BitRGBTo4BitRLE>};
constexpr TStep Encode8{Plain<Convert8BitRGBTo8BitRLE>};
constexpr TStep Expand1To4{Plain<Convert1BitRGBTo4BitRGB>};
constexpr TStep Expand1To8{Plain<Convert1BitRGBTo8BitRGB>};
constexpr TStep Expand4To8{Plain<Convert4BitRGBTo8BitRGB>};
constexpr TStep Expand1To24{Plain<Convert1BitRGBToTrueColor>};
constexpr TStep Expand4To24{Plain<Convert4BitRGBToTrueColor>};
constexpr TStep Expand8To24{Plain<Convert8BitRGBToTrueColor>};
constexpr TStep Reduce24To4Low{WithProgress<ConvertTrueColorTo4BitRGBLow>, 16};
constexpr TStep Reduce24To4High{WithProgress<ConvertTrueColorTo4BitRGBHigh>, 16};
constexpr TStep Reduce24To8Low{WithProgress<ConvertTrueColorTo8BitRGBLow>, 256};
constexpr TStep Reduce24To8High{WithProgress<ConvertTrueColorTo8BitRGBHigh>, 256};
constexpr TStep Reduce8To4{WithProgress<Convert8BitRGBTo4BitRGB>, 16};
constexpr TStep Reduce24To1{WithKeyColor<ConvertTrueColorTo1BitRGB>};
constexpr TStep Reduce8To1{WithKeyColor<Convert8BitTo1BitRGB>};
constexpr TStep Reduce4To1{WithKeyColor<Convert4BitRGBTo1BitRGB>};
constexpr TStep HalfTone{Plain<ConvertToHalfTone>};
constexpr TStep HalfToneBW{Plain<ConvertToHalfToneBW>};

// The steps of one pair, in order; no steps: the pair is refused. When HighQualityFirst is set, the first
// step depends on the quality: Steps[0] for zvrqLow, HighQualityFirst for zvrqHigh.
struct TChain {
    TStep Steps[MaxSteps] = {};
    TStep HighQualityFirst = {};
};

constexpr TChain Refused{};

// Chains[current format][target format].
constexpr TChain Chains[6][6] = {
    // from zvpf1Bit
    {Refused,
     {{Expand1To4}},
     {{Expand1To4, Encode4}},
     {{Expand1To8}},
     {{Expand1To8, Encode8}},
     {{Expand1To24}}},
    // from zvpf4Bit
    {{{Reduce4To1}}, Refused, {{Encode4}}, {{Expand4To8}}, {{Expand4To8, Encode8}}, {{Expand4To24}}},
    // from zvpf4BitRLE
    {{{Decode4, Reduce4To1}},
     {{Decode4}},
     Refused,
     {{Decode4, Expand4To8}},
     {{Decode4, Expand4To8, Encode8}},
     {{Decode4, Expand4To24}}},
    // from zvpf8Bit
    {{{Reduce8To1}}, {{Reduce8To4}}, {{Reduce8To4, Encode4}}, Refused, {{Encode8}}, {{Expand8To24}}},
    // from zvpf8BitRLE
    {{{Decode8, Reduce8To1}},
     {{Decode8, Reduce8To4}},
     {{Decode8, Reduce8To4, Encode4}},
     {{Decode8}},
     Refused,
     {{Decode8To24}}},
    // from zvpf24Bit
    {{{Reduce24To1}},
     {{Reduce24To4Low}, Reduce24To4High},
     {{Reduce24To4Low, Encode4}, Reduce24To4High},
     {{Reduce24To8Low}, Reduce24To8High},
     {{Reduce24To8Low, Encode8}, Reduce24To8High},
     Refused},
};

// HalfToneChains[current format][0 for zvpfHalfTone, 1 for zvpfHalfToneBW]: never refused.
constexpr TChain HalfToneChains[6][2] = {
    {{{HalfTone}}, {{HalfToneBW}}},                    // zvpf1Bit
    {{{HalfTone}}, {{HalfToneBW}}},                    // zvpf4Bit
    {{{Decode4, HalfTone}}, {{Decode4, HalfToneBW}}},  // zvpf4BitRLE
    {{{HalfTone}}, {{HalfToneBW}}},                    // zvpf8Bit
    {{{Decode8, HalfTone}}, {{Decode8, HalfToneBW}}},  // zvpf8BitRLE
    {{{HalfTone}}, {{HalfToneBW}}},                    // zvpf24Bit
};

struct TSteps {
    TStep Steps[MaxSteps] = {};
    int Count = 0;  // 0: refused
};

// The converters that take an image of format Current to Value.
TSteps StepsFor(TZvPixelFormat Current, std::uint8_t Value, TZvReductionQuality Quality) {
    if (Value > zvpfHalfToneBW) return {};
    const TChain& chain =
        Value <= zvpf24Bit ? Chains[Current][Value] : HalfToneChains[Current][Value - zvpfHalfTone];
    TSteps steps;
    for (TStep step : chain.Steps)
        if (step.Convert != nullptr) steps.Steps[steps.Count++] = step;
    if (chain.HighQualityFirst.Convert != nullptr) {
        if (Quality == zvrqHigh)
            steps.Steps[0] = chain.HighQualityFirst;
        else if (Quality != zvrqLow)
            return {};
    }
    return steps;
}

// Releases the pixel memory of the first Count working records, the latest first. Every one is released
// even when one fails; the first failure is raised afterwards, unless another exception is already on its
// way out.
void ReleaseWorkingRecords(TZvDIBRecord* Records, int Count, bool Unwinding) {
    std::exception_ptr failure;
    for (int i = Count - 1; i >= 0; --i) {
        try {
            ReleasePixels(Records[i]);
        } catch (const EZvDIBAssert&) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure && !Unwinding) std::rethrow_exception(failure);
}

}  // namespace

std::int32_t PaletteProgressSteps(TZvPixelFormat Current, TZvPixelFormat Target) {
    if (Current > zvpf24Bit) return 0;
    std::int32_t total = 0;
    for (const TStep& step : StepsFor(Current, Target, zvrqLow).Steps)
        total += step.PaletteSteps;
    return total;
}

void TZvInternalDIB::SetPixelsFormat(std::uint8_t Value, TZvReductionQuality Quality, COLORREF KeyColor,
                                     const TProgressStep& Progress) {
    const TSteps steps = StepsFor(GetPixelFormat(), Value, Quality);
    DIBAssert(steps.Count > 0, PixelFormatError);
    // The image is changed in place: a shared storage is refused before anything is converted, rather than
    // after the other holders' image has been replaced.
    DIBAssert(RefCount == 1, "TZvInternalDIB.UpdatePalette: RefCount Must be 1");

    // The destinations of the steps; each is filled completely by its converter.
    TZvDIBRecord working[MaxSteps];
    const TStepArguments arguments{KeyColor, Progress};
    int done = 0;
    try {
        for (; done < steps.Count; ++done)
            steps.Steps[done].Convert(done == 0 ? FDIB : working[done - 1], working[done], arguments);
    } catch (...) {
        // The failing converter has released its own memory; the earlier results go now.
        ReleaseWorkingRecords(working, done, true);
        throw;
    }

    // The last result becomes the held image, also when its old pixel memory cannot be released; that
    // failure is raised once the intermediate results are gone.
    try {
        InstallDIB(working[done - 1]);
    } catch (...) {
        ReleaseWorkingRecords(working, done - 1, true);
        throw;
    }
    ReleaseWorkingRecords(working, done - 1, false);
}

}  // namespace zv
