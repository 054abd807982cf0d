// zvdib: the command-line companion of the window. Each subcommand drives the image library the way the
// window would. Its whole command line is read and checked first (a wrong one: status 2 and the usage);
// then any failure ends it with status 1 and one line "zvdib: FILE: CLASS: MESSAGE" on standard error,
// FILE being the file concerned, left out when there is none.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/BitmapFileCopy.h"
#include "app/Commands.h"
#include "app/Language.h"
#include "app/PackIndices.h"
#include "app/PaletteKinds.h"
#include "cli/Batch.h"
#include "cli/Check.h"
#include "cli/CommandLine.h"
#include "cli/Files.h"
#include "cli/IndexList.h"
#include "cli/PaletteOnce.h"
#include "cli/Progress.h"
#include "image/ZvDIB.h"
#include "image/convert/ColorMetrics.h"
#include "image/convert/Converters.h"
#include "image/convert/DitherModes.h"
#include "image/convert/PaletteMapping.h"
#include "image/convert/PaletteSearchCache.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelLimit.h"
#include "platform/gdi/DibLayout.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/system/Exceptions.h"
#include "platform/system/GlobalMemory.h"
#include "platform/system/ReplacementFile.h"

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

std::int64_t MaxPixelsOf(const TInvocation& Call);

// "WxH" with positive integers whose 24-bit image fits the pixel memory of one bitmap (under 2 GiB), of
// at most MaxPixels pixels, the limit that the readers keep.
void ParseSize(const std::string& Text, std::int64_t MaxPixels, int& Width, int& Height) {
    const std::size_t x = Text.find('x');
    const TUsageError error{"--size takes WxH, positive integers whose 24-bit image is under 2 GiB"};
    if (x == std::string::npos) throw error;
    std::int64_t w = 0, h = 0;
    try {
        w = ParsePositive(Text.substr(0, x), INT32_MAX, "--size");
        h = ParsePositive(Text.substr(x + 1), INT32_MAX, "--size");
    } catch (const TUsageError&) {
        throw error;
    }
    if (LineSize(w, 24) > INT32_MAX / h) throw error;
    if (w > MaxPixels / h)
        throw TUsageError{"--size " + Text + " is over the pixel limit of " + std::to_string(MaxPixels) +
                          " (--max-pixels N raises it)"};
    Width = int(w);
    Height = int(h);
}

TPaletteReadOptions PaletteOptionsOf(const TInvocation& Call) {
    TPaletteReadOptions options;
    options.RawBits = Call.Option("--palette-bits", "8") == "6" ? 6 : 8;
    return options;
}

// The palette operand: behind the inputs with --outdir, else the second.
std::shared_ptr<TPaletteOnce> PaletteOperand(const TInvocation& Call, const TFileRequest& Files) {
    return std::make_shared<TPaletteOnce>(Files.Many ? Call.Operands.back() : Call.Operands[1],
                                          PaletteOptionsOf(Call));
}

const TOptionRule PaletteBitsOption{"--palette-bits", "6|8",
                                    "the depth of a raw 768-byte palette's values (default 8)"};

// What fills the colour table past the palette's own entries.
std::string RestOf(const TPaletteRead& Palette) {
    return Palette.PaddedWithBlack() ? "the rest are black" : "the rest as the file holds them";
}

// The reader's warnings on standard error, and, when the palette fills the colour table, what the
// padding is.
void WarnAbout(const std::string& PaletteName, const TPaletteRead& Palette, bool Padded) {
    const std::string start = "zvdib: " + EscapeControls(PaletteName) + ": warning: ";
    for (const std::string& warning : Palette.Warnings)
        std::fputs((start + EscapeControls(warning) + "\n").c_str(), stderr);
    if (Padded && Palette.Count < 256)
        std::fprintf(stderr, "%s%d of 256 entries, %s\n", start.c_str(), Palette.Count,
                     RestOf(Palette).c_str());
}

void PrintEntries(const RGBQUAD* Colors, int Count) {
    for (int i = 0; i < Count; ++i)
        std::printf("%d %u %u %u\n", i, unsigned(Colors[i].rgbRed), unsigned(Colors[i].rgbGreen),
                    unsigned(Colors[i].rgbBlue));
}

// Saves Job's input as its output by TBitmapFileCopy, the pixel bytes copied instead of loaded, after
// Change has had the copy (false from it declines). False, nothing written, where the copy does not give
// the same file: standard input or output, a PNG output, a file that it does not fit or whose headers fail
// (the load then fails as ever).
bool SaveByCopy(const TFileJob& Job, const std::function<bool(TBitmapFileCopy& Copy)>& Change) {
    if (Job.Input == "-" || Job.Output == "-" || OutputFormatFor(Job.Output) != TZvImageFormat::Bitmap)
        return false;
    // An output that is not a regular file (a pipe, a device) takes the bytes as they come: it gets them
    // only once the whole input has been read.
    struct stat output {};
    if (::stat(Job.Output.c_str(), &output) == 0 && !S_ISREG(output.st_mode)) return false;
    std::unique_ptr<TBitmapFileCopy> copy;
    try {
        copy = std::make_unique<TBitmapFileCopy>(Job.Input);
    } catch (const Exception&) {
        return false;
    }
    if (!copy->Applies() || !Change(*copy)) return false;
    OnFile(Job.Output, [&] {
        try {
            copy->SaveToFile(Job.Output);
        } catch (const EReadError&) {
            throw FailureOf(Job.Input, std::current_exception());  // the input came out short
        }
    });
    return true;
}

TAction PrepareRecolor(const TInvocation& Call) {
    const TFileRequest files = FileRequestOf(Call, 3, 0, 2);
    const auto palette = PaletteOperand(Call, files);
    return [files, palette] {
        const auto warn = [&] {
            palette->Once([&](const TPaletteRead& Read) { WarnAbout(palette->FileName(), Read, true); });
        };
        RunFiles(files, {}, warn, [&](const TFileJob& Job, TFileReport&) {
            const std::string message = Tr("色の置き換え");
            const auto report = [&](TProgressStage Stage, int Percent) {
                if (Job.Progress)
                    Job.Progress(nullptr, Stage, BYTE(Percent), Stage == psEnding, TRect{}, message);
            };
            const bool copied = SaveByCopy(Job, [&](TBitmapFileCopy& Copy) {
                report(psStarting, 0);
                warn();
                Copy.ApplyPaletteColors(palette->Colors());
                return true;
            });
            if (copied) return report(psEnding, 100);
            TZvDIB dib;
            LoadWithProgress(dib, Job.Input, Job.Progress, message);
            warn();
            palette->ApplyTo(dib);
            SaveWithProgress(dib, Job.Output, Job.Progress, message);
        });
    };
}

// The names of the kinds that are written, as "gpl|jasc|...".
const std::string& WrittenKinds() {
    static const std::string names = [] {
        std::string text;
        for (const TPaletteKind& kind : PaletteKinds())
            if (kind.Write != nullptr) text += (text.empty() ? "" : "|") + std::string(kind.Name);
        return text;
    }();
    return names;
}

TAction PreparePalette(const TInvocation& Call) {
    const auto& args = Call.Operands;
    const TPaletteReadOptions options = PaletteOptionsOf(Call);
    const std::string format = Call.Option("--format", "");
    if (args.size() == 2 && format.empty()) throw TUsageError{"OUT needs --format"};
    if (args.size() == 1 && !format.empty()) throw TUsageError{"--format needs OUT"};
    return [args, options, format] {
        const TPaletteRead read = OnFile(args[0], [&] { return ReadPaletteFile(args[0], options); });
        if (args.size() == 2) {
            WarnAbout(args[0], read, false);
            const std::string bytes = FindPaletteKind(format)->Write(read);
            WriteOutput(args[1], reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        std::int64_t(bytes.size()));
            return;
        }
        std::printf("kind: %s (%s)\nentries: %d\n", read.Kind.c_str(),
                    FindPaletteKind(read.Kind)->Description, read.Count);
        if (read.Count == 256)
            std::printf("padding: none\n");
        else if (read.PaddedWithBlack())
            std::printf("padding: %d black entries\n", 256 - read.Count);
        else
            std::printf("padding: %d entries as the file holds them\n", 256 - read.Count);
        for (const std::string& warning : read.Warnings)
            std::printf("warning: %s\n", EscapeControls(warning).c_str());
        PrintEntries(read.Colors.data(), read.Count);
    };
}

TAction PrepareInfo(const TInvocation& Call) {
    const std::string in = Call.Operands[0];
    const bool palette = Call.Options.count("--palette") != 0;
    return [in, palette] {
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
            "pixelformat: %s\npixelbytes: %d\nfileformat: %s\n",
            dib.GetWidth(), dib.GetHeight(), h.biHeight, unsigned(h.biBitCount), unsigned(h.biCompression),
            unsigned(h.biClrUsed), format.c_str(), record.Size, ImageFormatInfo(dib.GetFileFormat()).Name);
        if (palette) PrintEntries(record.Colors, std::min(int(h.biClrUsed), 256));
    };
}

// Converts the image loaded from the file In: bad image data that the conversion finds (a run-length
// stream that does not decode) are In's, as render reports them; other failures concern no file.
void ConvertInput(TZvDIB& Dib, TZvPixelFormat Format, const std::string& In) {
    try {
        Dib.SetPixelFormat(Format);
    } catch (const EZvDIBInvalidDIB&) {
        throw FailureOf(In, std::current_exception());
    }
}

// Saves Dib, loaded from In, converted to 24 bits as the output Out without making the 24-bit image,
// where that gives the same file: a palette image (a run-length one decoded first, as its conversion
// does) saved as a named bitmap file. False where it does not apply; Dib may then be decoded.
bool SaveExpanded(TZvDIB& Dib, const std::string& In, const std::string& Out) {
    if (Out == "-" || OutputFormatFor(Out) != TZvImageFormat::Bitmap) return false;
    TZvPixelFormat current;
    try {
        current = Dib.GetPixelFormat();
    } catch (const EZvDIBInvalidDIB&) {
        return false;  // the conversion reports it
    }
    if (current == zvpf4BitRLE || current == zvpf8BitRLE)
        ConvertInput(Dib, current == zvpf4BitRLE ? zvpf4Bit : zvpf8Bit, In);
    const TZvDIBRecord& record = Dib.InternalDIB()->FDIB;
    if (!WritesTrueColorExpansion(record)) return false;
    OnFile(Out, [&] {
        TReplacementFile file(Out);
        WriteTrueColorExpansion(record, file.Stream());
        file.Commit();
    });
    return true;
}

TAction PrepareConvert(const TInvocation& Call) {
    const TFileRequest files = FileRequestOf(Call, 3, 0, 1);
    const TZvPixelFormat format = ParsePixelFormat(Call.Operands.back());
    const TZvReductionQuality quality = Call.Option("--quality", "low") == "high" ? zvrqHigh : zvrqLow;
    const TColor white = Call.Options.count("--white") ? ParseWhite(Call.Options.at("--white")) : clWhite;
    return [files, format, quality, white] {
        RunFiles(files, {}, nullptr, [&](const TFileJob& Job, TFileReport&) {
            // A conversion to the format the file has changes nothing: its bytes are copied.
            const auto unchanged = [&](TBitmapFileCopy& Copy) {
                try {
                    return Copy.PixelFormat() == format;
                } catch (const EZvDIBInvalidDIB&) {
                    return false;
                }
            };
            if (format <= zvpf24Bit && SaveByCopy(Job, unchanged)) return;
            TZvDIB dib;
            dib.OnProgress = Job.Progress;
            LoadInput(dib, Job.Input);
            dib.SetReductionQuality(quality);
            dib.SetWhiteColor(white);
            if (format == zvpf24Bit && SaveExpanded(dib, Job.Input, Job.Output)) return;
            ConvertInput(dib, format, Job.Input);
            SaveOutput(dib, Job.Output);
        });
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

// Options with the entry count of the palette Read, once Read is known to fit Bits and to leave entries
// to map to; a usage error otherwise.
TZvMapOptions OptionsForPalette(const TPaletteRead& Read, TZvMapOptions Options, int Bits) {
    if (Read.Count > (1 << Bits))
        throw TUsageError{"--bits " + std::to_string(Bits) + " holds " + std::to_string(1 << Bits) +
                          " entries, the palette has " + std::to_string(Read.Count)};
    Options.EntryCount = Read.Count;
    if (Options.TransparentIndex >= Read.Count)
        throw TUsageError{"--transparent-index " + std::to_string(Options.TransparentIndex) +
                          " is past the palette's " + std::to_string(Read.Count) + " entries"};
    if (AllowedEntries(Options).none())
        throw TUsageError{
            "--exclude-indices, --only-indices and --transparent-index leave none of "
            "the palette's " +
            std::to_string(Read.Count) + " entries to map to"};
    return Options;
}

// The palette search begun while the image is read, when the palette is a regular file that reads and
// that OptionsForPalette takes; anything else is left for the mapping to meet and report where it did.
std::unique_ptr<TZvPaletteSearchAhead> SearchAhead(TPaletteOnce& Palette, const TZvMapOptions& Options,
                                                   int Bits) {
    struct stat status {};
    if (::stat(Palette.FileName().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    try {
        const TPaletteRead& read = Palette.Read();
        const TZvMapOptions real = OptionsForPalette(read, Options, Bits);
        return std::make_unique<TZvPaletteSearchAhead>(read.Colors, AllowedEntries(real), real.Metric);
    } catch (...) {
        return nullptr;
    }
}

TAction PrepareMap(const TInvocation& Call) {
    const TFileRequest files = FileRequestOf(Call, 3, 0, 2);
    const TReportTarget report = ReportTargetOf(Call, files);
    const TZvMapOptions options = ParseMapOptions(Call);
    SetReportMetric(options.Metric);
    const auto palette = PaletteOperand(Call, files);
    const int bits = std::stoi(Call.Option("--bits", "8"));
    return [files, report, options, palette, bits] {
        // The palette is read and the palette search made here once, before the files are shared
        // out to the workers; for many files on a thread, while the files are got ready, and done
        // before the workers are forked.
        std::unique_ptr<TZvPaletteSearchAhead> searchAhead;
        const auto prepare = [&] {
            palette->Once([&](const TPaletteRead& Read) {
                WarnAbout(palette->FileName(), Read, false);
                const TZvMapOptions real = OptionsForPalette(Read, options, bits);
                if (files.Many)
                    searchAhead = std::make_unique<TZvPaletteSearchAhead>(Read.Colors, AllowedEntries(real),
                                                                          real.Metric);
                else
                    PaletteSearchFor(Read.Colors, AllowedEntries(real), real.Metric);
            });
        };
        RunFiles(files, report, prepare, [&](const TFileJob& Job, TFileReport& Report) {
            TZvDIB dib;
            dib.OnProgress = Job.Progress;
            const auto ahead = files.Many ? nullptr : SearchAhead(*palette, options, bits);
            LoadInput(dib, Job.Input);
            prepare();
            TZvDIB source;  // the image as it was, sharing its storage until the mapping copies it
            if (report.Wanted) source.Assign(&dib);
            TZvMapOptions fileOptions = options;
            fileOptions.EntryCount = palette->EntryCount();
            // The palette was read on its own: a failure of the mapping itself concerns no file.
            dib.MapToPalette(palette->Colors(), fileOptions);
            if (report.Wanted) OnFile(Job.Input, [&] { MeasureMapping(source, dib, Report); });
            if (bits != 8) OnFile(Job.Input, [&] { PackIndices(dib, bits, fileOptions.EntryCount); });
            SaveOutput(dib, Job.Output);
        });
    };
}

// An index of 0 to 255 for Name.
int ParseIndex(const std::string& Text, const std::string& Name) {
    std::bitset<256> indices;
    std::string error;
    if (Text.find_first_not_of("0123456789") != std::string::npos || !ParseIndexList(Text, indices, error))
        throw TUsageError{Name + " takes an index of 0 to 255"};
    return std::stoi(Text);
}

std::vector<TOptionRule> CheckOptions() {
    return WithOptions(
        WithOptions(
            {{"--indices", "", "each index must also be the palette's index of its colour"},
             {"--exclude-indices", "LIST", "entries no pixel may have (as 0,224-255)"},
             {"--transparent-index", "N", "the entry only transparent pixels may have"},
             {"--metric", ChoiceOf(ColorMetrics()), "the colour distance the report gives (default rgb)"},
             PaletteBitsOption,
             {"--progress", "bar|log|none", "files done on standard error (default: bar on a terminal)"}},
            FileListOptions),
        ReportOptions);
}

TAction PrepareCheck(const TInvocation& Call) {
    const TFileRequest files = CheckedFilesOf(Call, 1);
    const TReportTarget report = ReportTargetOf(Call, files);
    TCheckRules rules;
    rules.Indices = Call.Options.count("--indices") != 0;
    rules.Distances = report.Wanted;
    SetReportMetric(FindColorMetric(Call.Option("--metric", "rgb"))->Metric);
    if (Call.Options.count("--exclude-indices")) {
        std::string error;
        if (!ParseIndexList(Call.Options.at("--exclude-indices"), rules.Excluded, error))
            throw TUsageError{"--exclude-indices: " + error};
    }
    if (Call.Options.count("--transparent-index"))
        rules.TransparentIndex = ParseIndex(Call.Options.at("--transparent-index"), "--transparent-index");
    const auto palette = std::make_shared<TPaletteOnce>(Call.Operands[0], PaletteOptionsOf(Call));
    return [files, report, rules, palette] {
        RunFiles(
            files, report,
            [&] {
                palette->Once([&](const TPaletteRead& Read) { WarnAbout(palette->FileName(), Read, false); });
            },
            [&](const TFileJob& Job, TFileReport& Report) {
                TZvDIB dib;
                LoadInput(dib, Job.Input);
                TCheckRules fileRules = rules;
                fileRules.Colors = palette->Colors();
                fileRules.EntryCount = palette->EntryCount();
                std::vector<TOffPixel> first;
                OnFile(Job.Input, [&] { CheckImage(dib, fileRules, dib.GetTransparency(), Report, first); });
                if (Report.Changed > 0)
                    throw TFailure{Job.Input, "", OffPaletteMessage(Report.Changed, first)};
            });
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
            const TGlobalBlockGuard block(ReadWholeInputBlock(args[0]));
            dib.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
        });
        SaveOutput(dib, args[1]);
    };
}

TAction PrepareRender(const TInvocation& Call) {
    const auto& args = Call.Operands;
    int width = 0, height = 0;  // 0: the image's own size
    if (Call.Options.count("--size")) ParseSize(Call.Options.at("--size"), MaxPixelsOf(Call), width, height);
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

// The kinds of palette read, as "text, gpl, ...".
const std::string& ReadKinds() {
    static const std::string names = [] {
        std::string text;
        for (const TPaletteKind& kind : PaletteKinds())
            text += (text.empty() ? "" : ", ") + std::string(kind.Name);
        return text;
    }();
    return names;
}

const std::vector<TSubcommand>& Subcommands() {
    static const std::string recolorSummary =
        "give IN the 256 colours of the palette (" + ReadKinds() + "), save as OUT";
    static const std::string paletteSummary =
        "describe a palette file (" + ReadKinds() + "), or write it as OUT in another kind";
    // recolor, convert and map take the form of many files too.
    static const std::vector<TSubcommand> commands = WithManyFiles({
        {"recolor",
         "IN.bmp PALETTE OUT.bmp",
         recolorSummary.c_str(),
         3,
         3,
         {PaletteBitsOption,
          {"--progress", "bar|log|none", "progress on standard error (default: bar on a terminal)"}},
         PrepareRecolor},
        {"info",
         "IN.bmp",
         "describe an image file (bitmap, PNG or JPEG)",
         1,
         1,
         {{"--palette", "", "also print the colour table, one 'index red green blue' a line"}},
         PrepareInfo},
        {"palette",
         "PALETTE [OUT]",
         paletteSummary.c_str(),
         1,
         2,
         {{"--format", WrittenKinds().c_str(), "the kind OUT is written in"}, PaletteBitsOption},
         PreparePalette},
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
         "map IN onto the palette's own entries (each pixel the nearest), save as OUT",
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
          {"--progress", "bar|log|none", "progress on standard error (default: bar on a terminal)"},
          {"--bits", "1|4|8", "the bits a pixel of OUT, when the palette's entries fit (default 8)"},
          PaletteBitsOption},
         PrepareMap},
        {"check", "PALETTE IN.bmp...",
         "exit 0 when every pixel of every IN is one of the palette's colours, else name the pixels off it",
         1, SIZE_MAX, CheckOptions(), PrepareCheck},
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
    });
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

// The failure's message in the user's language.
int Report(const TFailure& Failure) {
    std::fputs(FailureLine({Failure.File, Failure.ClassName, TranslateMessage(Failure.Message)}).c_str(),
               stderr);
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
    UseLanguage(LanguageOfEnvironment());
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
        if (HelpAsked(*command, arguments)) {
            std::fputs(SubcommandUsage(*command).c_str(), stdout);
            return Exit(0);
        }
        const TInvocation call = ParseInvocation(*command, arguments);
        maxPixels = MaxPixelsOf(call);
        SetOutputFormat(call.Option("--output-format", ""));
        TReplacementFile::UseDurableCommits(call.Options.count("--sync") > 0);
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
    } catch (const TUsageError& e) {  // what only the files show to be wrong, such as too many entries
        std::fprintf(stderr, "zvdib: %s\n%s", EscapeControls(e.Message).c_str(),
                     SubcommandUsage(*command).c_str());
        return Exit(2);
    } catch (const TFilesFailed&) {
        return Exit(1);
    }
    return Exit(0);
}

}  // namespace
}  // namespace zv::cli

int main(int argc, char** argv) {
    return zv::cli::Main(argc, argv);
}
