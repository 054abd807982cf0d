// zvdib: the command-line companion of the window. Each subcommand drives the image library the way the
// window would; any exception ends it with status 1 and "zvdib: CLASS: MESSAGE" on standard error.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "platform/Exceptions.h"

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
    "  --help                               show this text\n";

const char* PixelFormatName(TZvPixelFormat Format) {
    static const char* const names[] = {"1bit", "4bit", "4bitrle", "8bit", "8bitrle", "24bit"};
    return Format <= zvpf24Bit ? names[Format] : "invalid";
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

struct TSubcommand {
    const char* Name;
    std::function<int(const TArguments&)> Run;
};

const TSubcommand Subcommands[] = {
    {"recolor", Recolor},
    {"info", Info},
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
