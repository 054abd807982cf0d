// zvdib: the command-line companion of the window. Each subcommand drives the image library the way the
// window would; any exception ends it with status 1 and "zvdib: CLASS: MESSAGE" on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/GlobalMemory.h"

namespace zv {
namespace {

using TArguments = std::vector<std::string>;

struct TUsageError {
    std::string Message;
};

const char* const Usage =
    "usage: zvdib COMMAND ARGUMENTS\n"
    "\n"
    "commands:\n"
    "  recolor IN.bmp PALETTE.pal OUT.bmp   give IN the 256 colours of the palette file, save as OUT\n"
    "  info IN.bmp                          describe a bitmap file\n"
    "  convert IN.bmp OUT.bmp FORMAT [--quality low|high] [--white RRGGBB] [--progress bar|log|none]\n"
    "                                       change the pixel format: 1bit 4bit 4bitrle 8bit 8bitrle 24bit\n"
    "                                       halftone halftonebw\n"
    "  map IN.bmp PALETTE OUT.bmp [--dither none|fs] [--progress bar|log|none]\n"
    "                                       map IN onto the palette's colours (each pixel the nearest;\n"
    "                                       fs: Floyd-Steinberg dithering), save as 8-bit OUT\n"
    "  pack IN.bmp OUT                      write the clipboard's packed DIB of IN (no file header)\n"
    "  unpack IN OUT.bmp                    read IN whole as a packed DIB, save it as a bitmap file\n"
    "  render IN.bmp OUT.bmp [--size WxH] [--mode none|halftone|halftonebw]\n"
    "                                       draw IN into a 24-bit bitmap of that size, save it\n"
    "  --help                               show this text\n";

// The names of the pixel formats and the two halftone requests, in the order of TZvPixelFormat.
const char* const FormatNames[] = {"1bit",    "4bit",  "4bitrle",  "8bit",
                                   "8bitrle", "24bit", "halftone", "halftonebw"};

const char* PixelFormatName(TZvPixelFormat Format) {
    return Format <= zvpf24Bit ? FormatNames[Format] : "invalid";
}

void ExpectArguments(const TArguments& Args, std::size_t Count) {
    if (Args.size() != Count) throw TUsageError{"wrong number of arguments"};
}

int Recolor(const TArguments& Args) {
    ExpectArguments(Args, 3);
    RecolorBitmapFile(Args[0], Args[1], Args[2], nullptr);
    return 0;
}

int Info(const TArguments& Args) {
    ExpectArguments(Args, 1);
    TZvDIB dib;
    dib.LoadFromFile(Args[0]);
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
    return 0;
}

// The value after an option, or a usage error.
const std::string& OptionValue(const TArguments& Args, std::size_t& At) {
    if (At + 1 >= Args.size()) throw TUsageError{Args[At] + " needs a value"};
    return Args[++At];
}

TZvPixelFormat ParsePixelFormat(const std::string& Name) {
    for (std::size_t i = 0; i < std::size(FormatNames); ++i)
        if (Name == FormatNames[i]) return static_cast<TZvPixelFormat>(i);
    throw TUsageError{"unknown format " + Name};
}

TColor ParseWhite(const std::string& Hex) {
    if (Hex.size() != 6 || Hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw TUsageError{"--white takes RRGGBB"};
    const unsigned long rgb = std::stoul(Hex, nullptr, 16);
    return static_cast<TColor>(RGB(BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb)));
}

// Progress reports as a bar redrawn on standard error, or one line each.
TProgressEvent ProgressPrinter(const std::string& Style) {
    if (Style == "none") return nullptr;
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
    throw TUsageError{"--progress takes bar, log or none"};
}

int Convert(const TArguments& Args) {
    if (Args.size() < 3) throw TUsageError{"wrong number of arguments"};
    TZvReductionQuality quality = zvrqLow;
    TColor white = clWhite;
    std::string progress = ::isatty(2) ? "bar" : "none";
    for (std::size_t i = 3; i < Args.size(); ++i) {
        if (Args[i] == "--quality") {
            const std::string& value = OptionValue(Args, i);
            if (value != "low" && value != "high") throw TUsageError{"--quality takes low or high"};
            quality = value == "high" ? zvrqHigh : zvrqLow;
        } else if (Args[i] == "--white") {
            white = ParseWhite(OptionValue(Args, i));
        } else if (Args[i] == "--progress") {
            progress = OptionValue(Args, i);
        } else {
            throw TUsageError{"unknown option " + Args[i]};
        }
    }
    const TZvPixelFormat format = ParsePixelFormat(Args[2]);
    TZvDIB dib;
    dib.OnProgress = ProgressPrinter(progress);
    dib.LoadFromFile(Args[0]);
    dib.SetReductionQuality(quality);
    dib.SetWhiteColor(white);
    dib.SetPixelFormat(format);
    dib.SaveToFile(Args[1]);
    return 0;
}

int Map(const TArguments& Args) {
    if (Args.size() < 3) throw TUsageError{"wrong number of arguments"};
    TZvDitherMode dither = zvdmNone;
    std::string progress = ::isatty(2) ? "bar" : "none";
    for (std::size_t i = 3; i < Args.size(); ++i) {
        if (Args[i] == "--dither") {
            const std::string& value = OptionValue(Args, i);
            if (value != "none" && value != "fs") throw TUsageError{"--dither takes none or fs"};
            dither = value == "fs" ? zvdmFloydSteinberg : zvdmNone;
        } else if (Args[i] == "--progress") {
            progress = OptionValue(Args, i);
        } else {
            throw TUsageError{"unknown option " + Args[i]};
        }
    }
    TZvDIB dib;
    dib.OnProgress = ProgressPrinter(progress);
    dib.LoadFromFile(Args[0]);
    MapPaletteFile(dib, Args[1], dither);
    dib.SaveToFile(Args[2]);
    return 0;
}

int Pack(const TArguments& Args) {
    ExpectArguments(Args, 2);
    TZvDIB dib;
    dib.LoadFromFile(Args[0]);
    WORD format = 0;
    HGLOBAL data = nullptr;
    HPALETTE palette = nullptr;
    dib.SaveToClipboardFormat(format, data, palette);
    TGlobalBlockGuard block(data);
    TGlobalLock lock(block.Get());
    TReplacementFile out(Args[1]);
    out.Stream().WriteBuffer(lock.Bytes(), std::int64_t(lock.Size()));
    out.Commit();
    return 0;
}

int Unpack(const TArguments& Args) {
    ExpectArguments(Args, 2);
    TFileStream in(Args[0], fmOpenRead);
    const std::int64_t size = in.GetSize();
    TGlobalBlockGuard block(GlobalAlloc(GHND, static_cast<std::size_t>(size)));
    if (block.Get() == nullptr) throw EOutOfMemory("Out of memory");
    {
        TGlobalLock lock(block.Get());
        in.ReadBuffer(lock.Bytes(), size);
    }
    TZvDIB dib;
    dib.LoadFromClipboardFormat(CF_DIB, block.Get(), nullptr);
    dib.SaveToFile(Args[1]);
    return 0;
}

int Render(const TArguments& Args) {
    if (Args.size() < 2) throw TUsageError{"wrong number of arguments"};
    TZvDIB dib;
    dib.LoadFromFile(Args[0]);
    int width = dib.GetWidth(), height = dib.GetHeight();
    TZvHalfToneMode mode = zvhmNone;
    for (std::size_t i = 2; i < Args.size(); ++i) {
        if (Args[i] == "--size") {
            const std::string& size = OptionValue(Args, i);
            char x = 0;
            int w = 0, h = 0;
            if (std::sscanf(size.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w <= 0 || h <= 0)
                throw TUsageError{"--size takes WxH"};
            width = w;
            height = h;
        } else if (Args[i] == "--mode") {
            const std::string& value = OptionValue(Args, i);
            if (value == "none")
                mode = zvhmNone;
            else if (value == "halftone")
                mode = zvhmHalfTone;
            else if (value == "halftonebw")
                mode = zvhmHalfToneBW;
            else
                throw TUsageError{"--mode takes none, halftone or halftonebw"};
        } else {
            throw TUsageError{"unknown option " + Args[i]};
        }
    }
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    dib.SetHalfToneMode(mode);
    bitmap.GetCanvas()->StretchDraw(Rect(0, 0, width, height), &dib);
    TZvDIB result;
    result.Assign(&bitmap);
    result.SaveToFile(Args[1]);
    return 0;
}

struct TSubcommand {
    const char* Name;
    std::function<int(const TArguments&)> Run;
};

const TSubcommand Subcommands[] = {
    {"recolor", Recolor}, {"info", Info},     {"convert", Convert}, {"map", Map},
    {"pack", Pack},       {"unpack", Unpack}, {"render", Render},
};

int Main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    try {
        if (argc < 2) throw TUsageError{"no command"};
        const TArguments args(argv + 2, argv + argc);
        for (const TSubcommand& command : Subcommands)
            if (command.Name == std::string(argv[1])) {
                InitializeZvDIB();
                const int status = command.Run(args);
                FinalizeZvDIB();
                return status;
            }
        throw TUsageError{std::string("unknown command ") + argv[1]};
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "zvdib: %s\n%s", e.Message.c_str(), Usage);
        return 2;
    } catch (const Exception& e) {
        std::fprintf(stderr, "zvdib: %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zvdib: EOutOfMemory: Out of memory\n");
        return 1;
    }
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
    return zv::Main(argc, argv);
}
