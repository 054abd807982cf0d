/*
 * Moves images and raw bytes between memory and a named file, with "-" for standard input or
 * output, and turns failures into one printable line. The reading and writing functions do their
 * work inside OnFile, which is given the name concerned. The chosen output format is state of the
 * whole process: SetOutputFormat must come before the saves it is meant for, as OutputFormatFor
 * consults it at each one. CloseStandardOutput belongs after the last use of stdout, since it
 * closes the stdio stream for good.
 */
#include "cli/Files.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/PaletteFile.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/ImageFormats.h"
#include "platform/system/Exceptions.h"
#include "platform/system/GlobalMemory.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

namespace zv::cli {

namespace {

constexpr const char* StandardName = "-";

// The format SaveOutput writes: "bmp", "png", or "" for the one the file's name asks for.
std::string OutputFormat;

// A stream over a copy of standard input or output, so that closing it leaves the descriptor to stdio.
std::unique_ptr<TFileStream> StandardStream(int Descriptor) {
    // The copy shares its file position with the original, so reading goes on from where the
    // descriptor stands.
    const int handle = ::dup(Descriptor);
    if (handle < 0) throw InOutErrorOf(errno);
    return AdoptFileHandle(handle);
}

// The length of the well-formed UTF-8 sequence at Text[At] and its code point, or 0 for a byte that
// begins none (a stray continuation byte such as 0x9B, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& Text, std::size_t At, char32_t& Code) {
    // Unsigned, because a plain char may be negative and would then fail the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
    const unsigned char lead = byte(At);
    if (lead < 0x80) {
        Code = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so they count
    // as no lead byte.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || At + length > Text.size()) return 0;
    // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(At + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(At + i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length; E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    Code = code;
    return length;
}

// These characters are invisible but can reorder the text around them, so that a name would be
// displayed differently from what it is.
bool IsBidiControl(char32_t Code) {
    return Code == 0x061C || Code == 0x200E || Code == 0x200F || (Code >= 0x202A && Code <= 0x202E) ||
           (Code >= 0x2066 && Code <= 0x2069);
}

// The caller owns the block, which is zero-filled and never null.
HGLOBAL NewBlock(std::size_t Size) {
    HGLOBAL block = GlobalAlloc(GHND, Size);
    if (block == nullptr) throw EOutOfMemory("Out of memory");
    return block;
}

}  // namespace

// A format that was set wins over the name. Without one, standard output gets a bitmap, as "-" has
// no extension to judge by.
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
        // The note only adds to a failure already being reported, so a file that cannot be opened
        // or read here simply gets none.
        return {};
    }
}

std::string EscapeControls(const std::string& Text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < Text.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8SequenceAt(Text, i, code);
        if (length == 0) {  // not UTF-8: the byte itself
            // Steps over one byte only, so a valid sequence right after a stray byte is still
            // recognised.
            const auto c = static_cast<unsigned char>(Text[i++]);
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {  // C0, DEL and C1 (as their code)
            // Codes here are at most 0x9F, so two digits suffice: U+009B, stored as C2 9B, becomes
            // \x9B, just as a lone byte 9B does.
            out += std::string("\\x") + hex[code >> 4] + hex[code & 15];
        } else if (IsBidiControl(code)) {
            out += std::string("\\u") + hex[code >> 12] + hex[(code >> 8) & 15] + hex[(code >> 4) & 15] +
                   hex[code & 15];
        } else {
            out.append(Text, i, length);
        }
        if (length != 0) i += length;
    }
    return out;
}

// File and message are escaped so that a line break inside either cannot split the report into two
// lines.
std::string FailureLine(const TFailure& Failure) {
    std::string line = "zvdib: ";
    if (!Failure.File.empty()) line += EscapeControls(Failure.File) + ": ";
    return line + Failure.ClassName + ": " + EscapeControls(Failure.Message) + "\n";
}

// Error must hold an exception. Types other than the two caught here pass on to the caller.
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
        // The temporary stream lives until the end of the full expression, hence throughout the
        // load.
        if (Name == StandardName) return Dib.LoadFromStream(*StandardStream(STDIN_FILENO));
        try {
            Dib.LoadFromFile(Name);
        } catch (const EZvDIBInvalidDIBFile& e) {
            // The note opens the file a second time by name, which is why the standard input path
            // above does without it.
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
        // Closed explicitly because a write error may surface only at the close, and it has to be
        // raised while out still exists.
        if (!out->Close()) out->RaiseWriteError();
    });
}

void WriteOutput(const std::string& Name, const std::uint8_t* Bytes, std::int64_t Size) {
    OnFile(Name, [&] {
        if (Name == StandardName) {
            const auto out = StandardStream(STDOUT_FILENO);
            out->WriteBuffer(Bytes, Size);
            if (!out->Close()) out->RaiseWriteError();
            return;
        }
        TReplacementFile out(Name);
        out.Stream().WriteBuffer(Bytes, Size);
        // Must come last: if WriteBuffer throws, the commit is skipped.
        out.Commit();
    });
}

HGLOBAL ReadWholeInputBlock(const std::string& Name) {
    return OnFile(Name, [&] {
        const std::unique_ptr<TFileStream> in = Name == StandardName
                                                    ? StandardStream(STDIN_FILENO)
                                                    : std::make_unique<TFileStream>(Name, fmOpenRead);
        std::int64_t size = in->GetSize();  // -1 where the stream cannot seek
        if (size >= 0) {
            // With 30 bytes of a 100-byte file already read, the block gets the remaining 70. A
            // position past the end gives a negative size, treated as empty.
            size -= in->GetPosition();  // standard input may be a file that was partly read before
            TGlobalBlockGuard block(NewBlock(std::size_t(std::max<std::int64_t>(size, 0))));
            if (size > 0) in->ReadBuffer(TGlobalLock(block.Get()).Bytes(), size);
            return block.Release();
        }
        std::vector<std::uint8_t> bytes;  // a pipe: its length is known at its end
        constexpr std::size_t chunk = 1 << 20;
        // The initial 1 only gets the loop started. A pipe may deliver less than a chunk, so a
        // short read trims the vector and goes on; only zero or less ends it.
        for (std::int64_t got = 1; got > 0;) {
            const std::size_t at = bytes.size();
            bytes.resize(at + chunk);
            got = in->Read(bytes.data() + at, std::int64_t(chunk));
            bytes.resize(at + std::size_t(std::max<std::int64_t>(got, 0)));
        }
        TGlobalBlockGuard block(NewBlock(bytes.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(TGlobalLock(block.Get()).Bytes(), bytes.data(), bytes.size());
        return block.Release();
    });
}

void CloseStandardOutput() {
    // Both states are read before fclose, after which the stream may no longer be touched.
    const bool failed = std::ferror(stdout) != 0;
    const bool pending = ::__fpending(stdout) != 0;
    errno = 0;
    const bool closeFailed = std::fclose(stdout) != 0;
    // EBADF with nothing to write: standard output was closed from the start, and nothing went to it.
    if (failed || (closeFailed && (pending || errno != EBADF))) {
        // An earlier write error may leave errno at 0 when the close itself succeeds; EIO then
        // stands in for the lost cause.
        const EInOutError error = InOutErrorOf(errno != 0 ? errno : EIO);
        throw TFailure{StandardName, error.ClassName(), error.Message()};
    }
}

}  // namespace zv::cli
