// The files of zvdib's commands: "-" for standard input and output, and failures that name their file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/ZvDIB.h"

namespace zv::cli {

// A failure to report as "zvdib: FILE: CLASS: MESSAGE", or "zvdib: CLASS: MESSAGE" without a file.
struct TFailure {
    std::string File;
    std::string ClassName;
    std::string Message;
};

// The one line that reports Failure, control characters escaped so that no name can break or forge it.
std::string FailureLine(const TFailure& Failure);
// Text with what could steer a terminal written visibly: control characters (C0, DEL and C1) as \n, \t,
// \r or \xHH, bytes that are not UTF-8 as \xHH, and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as \uHHHH.
std::string EscapeControls(const std::string& Text);

// Runs Step, whose failures concern the file Name: they come out as a TFailure naming it.
template <class TStep>
decltype(auto) OnFile(const std::string& Name, TStep&& Step);

// The format SaveOutput writes to Name: --output-format's, else a bitmap for "-" and the one the name asks
// for otherwise.
TZvImageFormat OutputFormatFor(const std::string& Name);
// " (a GIF file)" when the file Name begins as an image format the library does not read, else "".
std::string ForeignFormatNote(const std::string& Name);

// Loads a bitmap, PNG or JPEG file; "-" reads standard input. A file of another image format is refused
// as the bitmap reader refuses it, with the format named when it is known (" (a GIF file)").
void LoadInput(TZvDIB& Dib, const std::string& Name);
// The format SaveOutput writes: "bmp" or "png"; "" (the default) for the one the name asks for.
void SetOutputFormat(const std::string& Name);
// Saves an image file by the save rules, in the format set or the one its name asks for; "-" writes
// standard output straight, a bitmap unless a format is set.
void SaveOutput(TZvDIB& Dib, const std::string& Name);
// Writes Size bytes as the file Name by the save rules; "-" writes standard output straight.
void WriteOutput(const std::string& Name, const std::uint8_t* Bytes, std::int64_t Size);
// Every byte of the file Name, to its end (a pipe too), in a new global block that the caller frees; "-"
// reads standard input. A file is read straight into the block, so that it is held once.
HGLOBAL ReadWholeInputBlock(const std::string& Name);

// Flushes and closes standard output; a failure is the TFailure of a write error on "-". Standard output
// that was closed from the start fails only a command that wrote to it.
void CloseStandardOutput();

// ---- implementation

TFailure FailureOf(const std::string& File, std::exception_ptr Error);

template <class TStep>
decltype(auto) OnFile(const std::string& Name, TStep&& Step) {
    try {
        return std::forward<TStep>(Step)();
    } catch (const TFailure&) {
        throw;
    } catch (...) {
        throw FailureOf(Name, std::current_exception());
    }
}

}  // namespace zv::cli
