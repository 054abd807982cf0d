// zvdib: the command-line companion of the window. Each subcommand drives the image library the way the
// window would. Its whole command line is read and checked first (a wrong one: status 2 and the usage);
// then any failure ends it with status 1 and one line "zvdib: FILE: CLASS: MESSAGE" on standard error,
// FILE being the file concerned, left out when there is none.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "cli/CommandLine.h"
#include "cli/Files.h"
#include "cli/IndexList.h"
#include "image/ZvDIB.h"
#include "image/convert/ColorMetrics.h"
#include "image/convert/DitherModes.h"
#include "image/convert/PaletteMapping.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelLimit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/gdi/DibLayout.h"
#include "platform/system/Exceptions.h"
#include "platform/system/GlobalMemory.h"

namespace zv::cli {
namespace {

// The names of the pixel formats and the two halftone requests, in the order of TZvPixelFormat.
const char* const FormatNames[] = {"1bit",    "4bit",  "4bitrle",  "8bit",
                                   "8bitrle", "24bit", "halftone", "halftonebw"};

const char* PixelFormatName(TZvPixelFormat Format) {
    return Format <= zvpf24Bit ? FormatNames[Format] : "invalid";
}

TZvPixelFormat ParsePixelFormat(const std::string& Name) {
    for (std::size_t i = 0; i < std::size(FormatNames); ++i)
        if (Name == FormatNames[i]) return static_cast<TZvPixelFormat>(i);
    throw TUsageError{"unknown format " + Name};
}

TColor ParseWhite(const std::string& Hex, const std::string& Name = "--white") {
    if (Hex.size() != 6 || Hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw TUsageError{Name + " takes RRGGBB"};
    const unsigned long rgb = std::stoul(Hex, nullptr, 16);
    return static_cast<TColor>(RGB(BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb)));
}

// "WxH" with positive integers whose 24-bit image fits the pixel memory of one bitmap (under 2 GiB).
void ParseSize(const std::string& Text, int& Width, int& Height) {
    const std::size_t x = Text.find('x');
    const TUsageError error{"--size takes WxH, positive integers whose 24-bit image is under 2 GiB"};
    if (x == std::string::npos) throw error;
    try {
        const std::int64_t w = ParsePositive(Text.substr(0, x), INT32_MAX, "--size");
        const std::int64_t h = ParsePositive(Text.substr(x + 1), INT32_MAX, "--size");
        if (LineSize(w, 24) > INT32_MAX / h) throw error;
        Width = int(w);
        Height = int(h);
    } catch (const TUsageError&) {
        throw error;
    }
}

// Progress reports as a bar redrawn on standard error, or one line each.
TProgressEvent ProgressPrinter(const std::string& Style) {
    if (Style == "log")
        return [](TObject*, TProgressStage Stage, BYTE Percent, bool RedrawNow, const TRect&,
                  const std::string& Msg) {
            std::fprintf(stderr, "progress: %d %d %d %s\n", int(Stage), int(Percent), RedrawNow ? 1 : 0,
                         Msg.c_str());
        };
    if (Style == "bar")
        return [](TObject*, TProgressStage Stage, BYTE Percent, bool, const TRect&, const std::string& Msg) {
            const int filled = Percent * 40 / 100;
            std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", Msg.c_str(), filled,
                         "########################################", 40 - filled, "", int(Percent));
            if (Stage == psEnding) std::fputc('\n', stderr);
        };
    return nullptr;
}

TAction PrepareRecolor(const TInvocation& Call) {
    const auto& args = Call.Operands;
    return [args] {
        TZvDIB dib;
        LoadInput(dib, args[0]);
        OnFile(args[1], [&] { ApplyPaletteFile(dib, args[1]); });
        SaveOutput(dib, args[2]);
    };
}

TAction PrepareInfo(const TInvocation& Call) {
    const std::string in = Call.Operands[0];
    return [in] {
        TZvDIB dib;
        LoadInput(dib, in);
        const TZvDIBRecord& record = dib.InternalDIB()->FDIB;
        const BITMAPINFOHEADER& h = record.Header;
        std::string format;
        try {
            format = PixelFormatName(dib.GetPixelFormat());
        } catch (const EZvDIBInvalidDIB&) {
            format = "invalid";
        }
        std::printf(
            "width: %d\nheight: %d\nbiHeight: %d\nbitcount: %u\ncompression: %u\nclrused: %u\n"
            "pixelformat: %s\npixelbytes: %d\n",
            dib.GetWidth(), dib.GetHeight(), h.biHeight, unsigned(h.biBitCount), unsigned(h.biCompression),
            unsigned(h.biClrUsed), format.c_str(), record.Size);
    };
}

TAction PrepareConvert(const TInvocation& Call) {
    const auto& args = Call.Operands;
    const TZvPixelFormat format = ParsePixelFormat(args[2]);
    const TZvReductionQuality quality = Call.Option("--quality", "low") == "high" ? zvrqHigh : zvrqLow;
    const TColor white = Call.Options.count("--white") ? ParseWhite(Call.Options.at("--white")) : clWhite;
    const TProgressEvent progress = ProgressPrinter(Call.Option("--progress", ::isatty(2) ? "bar" : "none"));
    return [args, format, quality, white, progress] {
        TZvDIB dib;
        dib.OnProgress = progress;
        LoadInput(dib, args[0]);
        dib.SetReductionQuality(quality);
        dib.SetWhiteColor(white);
        dib.SetPixelFormat(format);
        SaveOutput(dib, args[1]);
    };
}

// The words of a table's rows, as a choice of the usage ("none|fs|...").
template <class TRows>
const char* ChoiceOf(const TRows& Rows) {
    static const std::string words = [&] {
        std::string text;
        for (const auto& row : Rows)
            text += (text.empty() ? "" : "|") + std::string(row.Word);
        return text;
    }();
    return words.c_str();
}

// The diffusion kernels' or the ordered modes' words, separated by spaces.
std::string DitherWords(bool Ordered) {
    std::string text;
    for (const TZvDitherModeRow& row : DitherModes())
        if (Ordered ? row.MatrixSide > 0 : row.Kernel != nullptr)
            text += (text.empty() ? "" : " ") + std::string(row.Word);
    return text;
}

std::bitset<256> IndexListOption(const TInvocation& Call, const std::string& Name) {
    std::bitset<256> indices;
    std::string error;
    if (!ParseIndexList(Call.Options.at(Name), indices, error)) throw TUsageError{Name + ": " + error};
    return indices;
}

TZvMapOptions ParseMapOptions(const TInvocation& Call) {
    TZvMapOptions options;
    options.Dither = FindDitherMode(Call.Option("--dither", "none"))->Mode;
    options.Metric = FindColorMetric(Call.Option("--metric", "rgb"))->Metric;
    options.Serpentine = Call.Options.count("--serpentine") > 0;
    if (Call.Options.count("--dither-strength")) {
        const std::string& text = Call.Options.at("--dither-strength");
        options.Strength = text == "0" ? 0 : int(ParsePositive(text, 100, "--dither-strength"));
    }
    if (Call.Options.count("--transparent-index")) {
        const std::string& text = Call.Options.at("--transparent-index");
        options.TransparentIndex = text == "0" ? 0 : int(ParsePositive(text, 255, "--transparent-index"));
    }
    if (Call.Options.count("--key")) {
        if (options.TransparentIndex < 0) throw TUsageError{"--key needs --transparent-index"};
        options.KeyColor = COLORREF(ParseWhite(Call.Options.at("--key"), "--key"));
    }
    if (Call.Options.count("--exclude-indices"))
        options.Excluded |= IndexListOption(Call, "--exclude-indices");
    if (Call.Options.count("--only-indices")) options.Excluded |= ~IndexListOption(Call, "--only-indices");
    if (AllowedEntries(options).none())
        throw TUsageError{
            "--exclude-indices, --only-indices and --transparent-index leave no index to map to"};
    return options;
}

TAction PrepareMap(const TInvocation& Call) {
    const auto& args = Call.Operands;
    const TZvMapOptions options = ParseMapOptions(Call);
    const TProgressEvent progress = ProgressPrinter(Call.Option("--progress", ::isatty(2) ? "bar" : "none"));
    return [args, options, progress] {
        TZvDIB dib;
        dib.OnProgress = progress;
        LoadInput(dib, args[0]);
        OnFile(args[1], [&] { MapPaletteFile(dib, args[1], options); });
        SaveOutput(dib, args[2]);
    };
}

TAction PreparePack(const TInvocation& Call) {
    const auto& args = Call.Operands;
    return [args] {
        TZvDIB dib;
        LoadInput(dib, args[0]);
        WORD format = 0;
        HGLOBAL data = nullptr;
        HPALETTE palette = nullptr;
        dib.SaveToClipboardFormat(format, data, palette);
        TGlobalBlockGuard block(data);
        TGlobalLock lock(block.Get());
        WriteOutput(args[1], lock.Bytes(), std::int64_t(lock.Size()));
    };
}

TAction PrepareUnpack(const TInvocation& Call) {
    const auto& args = Call.Operands;
    return [args] {
        TZvDIB dib;
        OnFile(args[0], [&] {
            const std::vector<std::uint8_t> bytes = ReadWholeInput(args[0]);
            TGlobalBlockGuard block(GlobalAlloc(GHND, bytes.size()));
            if (block.Get() == nullptr) throw EOutOfMemory("Out of memory");
            if (!bytes.empty()) std::memcpy(TGlobalLock(block.Get()).Bytes(), bytes.data(), bytes.size());
            dib.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
        });
        SaveOutput(dib, args[1]);
    };
}

TAction PrepareRender(const TInvocation& Call) {
    const auto& args = Call.Operands;
    int width = 0, height = 0;  // 0: the image's own size
    if (Call.Options.count("--size")) ParseSize(Call.Options.at("--size"), width, height);
    const std::string modeName = Call.Option("--mode", "none");
    const TZvHalfToneMode mode = modeName == "halftone"     ? zvhmHalfTone
                                 : modeName == "halftonebw" ? zvhmHalfToneBW
                                                            : zvhmNone;
    return [args, width, height, mode] {
        TZvDIB dib;
        LoadInput(dib, args[0]);
        // An image the library cannot draw is refused as a conversion of it would be, not drawn blank.
        OnFile(args[0], [&] { dib.GetPixelFormat(); });
        const int w = width != 0 ? width : dib.GetWidth();
        const int h = height != 0 ? height : dib.GetHeight();
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(w, h);
        dib.SetHalfToneMode(mode);
        bitmap.GetCanvas()->StretchDraw(Rect(0, 0, w, h), &dib);
        TZvDIB result;
        result.Assign(&bitmap);
        SaveOutput(result, args[1]);
    };
}

const std::vector<TSubcommand>& Subcommands() {
    static const std::vector<TSubcommand> commands = {
        {"recolor",
         "IN.bmp PALETTE OUT.bmp",
         "give IN the 256 colours of the palette (.pal, .gpl or a bitmap's table), save as OUT",
         3,
         3,
         {},
         PrepareRecolor},
        {"info", "IN.bmp", "describe a bitmap file", 1, 1, {}, PrepareInfo},
        {"convert",
         "IN.bmp OUT.bmp FORMAT",
         "change the pixel format: 1bit 4bit 4bitrle 8bit 8bitrle 24bit halftone halftonebw",
         3,
         3,
         {{"--quality", "low|high", "the colour reduction: histogram (low) or every pixel (high)"},
          {"--white", "RRGGBB", "the colour that stays white in a 1-bit image"},
          {"--progress", "bar|log|none", "progress on standard error (default: bar on a terminal)"}},
         PrepareConvert},
        {"map",
         "IN.bmp PALETTE OUT.bmp",
         "map IN onto the palette's colours (each pixel the nearest), save as 8-bit OUT",
         3,
         3,
         {{"--dither", ChoiceOf(DitherModes()),
           "none (the default), error diffusion (" + DitherWords(false) + ") or ordered dithering (" +
               DitherWords(true) + ")"},
          {"--serpentine", "", "diffuse every other row right to left (on one thread)"},
          {"--dither-strength", "P", "pass on P percent of the error, 0 to 100 (default 100)"},
          {"--metric", ChoiceOf(ColorMetrics()), "the colour distance (default rgb)"},
          {"--transparent-index", "N", "give transparent pixels index N and no other pixel"},
          {"--key", "RRGGBB", "pixels of exactly this colour are transparent too"},
          {"--exclude-indices", "LIST", "never use these indices (LIST like 0,224-255)"},
          {"--only-indices", "LIST", "use only these indices"},
          {"--progress", "bar|log|none", "progress on standard error (default: bar on a terminal)"}},
         PrepareMap},
        {"pack",
         "IN.bmp OUT",
         "write the clipboard's packed DIB of IN (no file header)",
         2,
         2,
         {},
         PreparePack},
        {"unpack",
         "IN OUT.bmp",
         "read IN whole as a packed DIB, save it as a bitmap file",
         2,
         2,
         {},
         PrepareUnpack},
        {"render",
         "IN.bmp OUT.bmp",
         "draw IN into a 24-bit bitmap (of --size, else of its own size), save it",
         2,
         2,
         {{"--size", "WxH", "the size to draw at (default: the image's)"},
          {"--mode", "none|halftone|halftonebw", "draw directly or through a halftoned copy"}},
         PrepareRender},
    };
    return commands;
}

// The pixel limit: --max-pixels, else ZVDIB_MAX_PIXELS, else the library's default.
std::int64_t MaxPixelsOf(const TInvocation& Call) {
    if (Call.Options.count("--max-pixels"))
        return ParsePositive(Call.Options.at("--max-pixels"), INT64_MAX, "--max-pixels");
    const char* environment = std::getenv("ZVDIB_MAX_PIXELS");
    if (environment != nullptr) return ParsePositive(environment, INT64_MAX, "ZVDIB_MAX_PIXELS");
    return DefaultMaxPixels;
}

int Report(const TFailure& Failure) {
    std::fputs(FailureLine(Failure).c_str(), stderr);
    return 1;
}

// Standard output is closed and checked before every exit, as GNU tools do: a write error is status 1.
int Exit(int Status) {
    try {
        CloseStandardOutput();
        return Status;
    } catch (const TFailure& failure) {
        return Report(failure);
    }
}

int Main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (!all.empty() && (all[0] == "--help" || all[0] == "-h")) {
        std::fputs(GeneralUsage(Subcommands()).c_str(), stdout);
        return Exit(0);
    }
    if (!all.empty() && all[0] == "--version") {
        std::printf("zvdib %s\n", ZVDIB_VERSION);
        return Exit(0);
    }
    const TSubcommand* command = nullptr;
    for (const TSubcommand& candidate : Subcommands())
        if (!all.empty() && all[0] == candidate.Name) command = &candidate;
    TAction action;
    std::int64_t maxPixels = 0;
    try {
        if (all.empty()) throw TUsageError{"no command"};
        if (command == nullptr) throw TUsageError{"unknown command " + all[0]};
        const std::vector<std::string> arguments(all.begin() + 1, all.end());
        if (HelpAsked(arguments)) {
            std::fputs(SubcommandUsage(*command).c_str(), stdout);
            return Exit(0);
        }
        const TInvocation call = ParseInvocation(*command, arguments);
        maxPixels = MaxPixelsOf(call);
        action = command->Prepare(call);
    } catch (const TUsageError& e) {
        const std::string usage =
            command != nullptr ? SubcommandUsage(*command) : GeneralUsage(Subcommands());
        std::fprintf(stderr, "zvdib: %s\n%s", EscapeControls(e.Message).c_str(), usage.c_str());
        return Exit(2);
    }
    try {
        InitializeZvDIB();
        SetMaxPixels(maxPixels);
        OnFile("", action);
        FinalizeZvDIB();
    } catch (const TFailure& failure) {
        Report(failure);
        return Exit(1);
    }
    return Exit(0);
}

}  // namespace
}  // namespace zv::cli

int main(int argc, char** argv) {
    return zv::cli::Main(argc, argv);
}
