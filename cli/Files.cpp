#include "cli/Files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "app/PaletteFile.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/ImageFormats.h"
#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

namespace zv::cli {

namespace {

constexpr const char* StandardName = "-";

// The format SaveOutput writes: "bmp", "png", or "" for the one the file's name asks for.
std::string OutputFormat;

TZvImageFormat OutputFormatFor(const std::string& Name) {
    if (OutputFormat == "png") return TZvImageFormat::Png;
    if (OutputFormat == "bmp" || Name == StandardName) return TZvImageFormat::Bitmap;
    return ImageFormatForName(Name);
}

// " (a GIF file)" when the file Name begins as an image format the library does not read, else "".
std::string ForeignFormatNote(const std::string& Name) {
    try {
        TFileStream in(Name, fmOpenRead);
        std::uint8_t head[SniffLength];
        const std::int64_t got = in.Read(head, SniffLength);
        const std::string name = ForeignFormatName(head, std::size_t(std::max<std::int64_t>(got, 0)));
        return name.empty() ? name : " (" + name + ")";
    } catch (const Exception&) {
        return {};
    }
}

// A stream over a copy of standard input or output, so that closing it leaves the descriptor to stdio.
std::unique_ptr<TFileStream> StandardStream(int Descriptor) {
    const int handle = ::dup(Descriptor);
    if (handle < 0) throw InOutErrorOf(errno);
    return AdoptFileHandle(handle);
}

}  // namespace

std::string EscapeControls(const std::string& Text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        // U+0080 .. U+009F, the C1 controls, are C2 80 .. C2 9F in UTF-8.
        const bool c1 =
            c == 0xC2 && i + 1 < Text.size() && (static_cast<unsigned char>(Text[i + 1]) & 0xE0) == 0x80;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            const auto code = c1 ? static_cast<unsigned char>(Text[++i]) : c;
            out += std::string("\\x") + hex[code >> 4] + hex[code & 15];
        }
    }
    return out;
}

std::string FailureLine(const TFailure& Failure) {
    std::string line = "zvdib: ";
    if (!Failure.File.empty()) line += EscapeControls(Failure.File) + ": ";
    return line + Failure.ClassName + ": " + EscapeControls(Failure.Message) + "\n";
}

TFailure FailureOf(const std::string& File, std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& e) {
        return TFailure{File, e.ClassName(), e.Message()};
    } catch (const std::bad_alloc&) {
        return TFailure{File, "EOutOfMemory", "Out of memory"};
    }
}

void LoadInput(TZvDIB& Dib, const std::string& Name) {
    OnFile(Name, [&] {
        if (Name == StandardName) return Dib.LoadFromStream(*StandardStream(STDIN_FILENO));
        try {
            Dib.LoadFromFile(Name);
        } catch (const EZvDIBInvalidDIBFile& e) {
            throw EZvDIBInvalidDIBFile(e.Message() + ForeignFormatNote(Name));
        }
    });
}

void SetOutputFormat(const std::string& Name) {
    OutputFormat = Name;
}

void SaveOutput(TZvDIB& Dib, const std::string& Name) {
    OnFile(Name, [&] {
        const TZvImageFormat format = OutputFormatFor(Name);
        if (Name != StandardName) return Dib.SaveToFile(Name, format);
        const auto out = StandardStream(STDOUT_FILENO);
        Dib.SaveToStream(*out, format);
        if (!out->Close()) throw EWriteError(SWriteError);
    });
}

void WriteOutput(const std::string& Name, const std::uint8_t* Bytes, std::int64_t Size) {
    OnFile(Name, [&] {
        if (Name == StandardName) {
            const auto out = StandardStream(STDOUT_FILENO);
            out->WriteBuffer(Bytes, Size);
            if (!out->Close()) throw EWriteError(SWriteError);
            return;
        }
        TReplacementFile out(Name);
        out.Stream().WriteBuffer(Bytes, Size);
        out.Commit();
    });
}

std::vector<std::uint8_t> ReadWholeInput(const std::string& Name) {
    return OnFile(Name, [&] {
        const std::unique_ptr<TFileStream> in = Name == StandardName
                                                    ? StandardStream(STDIN_FILENO)
                                                    : std::make_unique<TFileStream>(Name, fmOpenRead);
        std::vector<std::uint8_t> bytes;
        std::int64_t size = in->GetSize();  // -1 where the stream cannot seek
        if (size >= 0) {
            size -= in->GetPosition();  // standard input may be a file that was partly read before
            bytes.resize(std::size_t(size));
            in->ReadBuffer(bytes.data(), size);
            return bytes;
        }
        constexpr std::size_t chunk = 1 << 20;
        for (std::int64_t got = 1; got > 0;) {
            const std::size_t at = bytes.size();
            bytes.resize(at + chunk);
            got = in->Read(bytes.data() + at, std::int64_t(chunk));
            bytes.resize(at + std::size_t(std::max<std::int64_t>(got, 0)));
        }
        return bytes;
    });
}

void CloseStandardOutput() {
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0 || failed) {
        const EInOutError error = InOutErrorOf(errno != 0 ? errno : EIO);
        throw TFailure{StandardName, error.ClassName(), error.Message()};
    }
}

}  // namespace zv::cli
