// Palette files: the palette text file, read byte by byte as the run-time library's text files read (a CR,
// with an LF directly behind it, or an LF that no CR follows ends a line; a byte 26 or the physical end
// ends the file; integers are decimal or $hex), and the file that every other kind of palette is read
// through (app/PaletteKinds.h), in bounded memory: lines are kept up to a length, files read up to a size.
// Errors are noted as they happen and raised by CheckError, as EInOutError with the error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/Exceptions.h"
#include "platform/system/WinTypes.h"

namespace zv {

// Error codes of the run-time library that reading a palette file can note.
inline constexpr int ioFileNotFound = 2;
inline constexpr int ioPathNotFound = 3;
inline constexpr int ioTooManyOpenFiles = 4;
inline constexpr int ioAccessDenied = 5;
inline constexpr int ioReadBeyondEnd = 100;
inline constexpr int ioDiskFull = 101;
inline constexpr int ioInvalidNumericInput = 106;
// A bitmap file given as a palette has no colour table (a code of this program's own).
inline constexpr int ioNoColorTable = 1000;
// Not one entry can be read from the file (empty, only header lines, no number).
inline constexpr int ioNoPaletteEntries = 1001;
// No kind of palette takes the file, and it is not text.
inline constexpr int ioNotAPalette = 1002;
// A binary palette's own count of entries is 0 or more than 256.
inline constexpr int ioBadEntryCount = 1003;
// A kind of palette known but not read (the extended RIFF palette).
inline constexpr int ioUnsupportedPalette = 1004;
// The file goes on past what any palette holds.
inline constexpr int ioPaletteTooLarge = 1005;

// The most bytes of a palette file that are read; reading on notes ioPaletteTooLarge.
inline constexpr std::size_t MaxPaletteFileBytes = 4 * 1024 * 1024;
// The bytes of a line that ReadLine keeps; the rest of a longer line is read past.
inline constexpr std::size_t MaxPaletteLineBytes = 1024;

// The message the run-time library shows for an error code.
std::string InOutErrorMessage(int ErrorCode);
// The run-time error code for an operating-system errno: the code whose meaning the errno has (2, 3, 4,
// 5 or 101), else the errno itself.
int InOutErrorCodeOf(int Errno);
// The EInOutError for an errno: with the code's text where the errno means one of the run-time errors,
// else with "I/O ｴﾗｰ (errno)", never the text of a code that happens to have the errno's number.
EInOutError InOutErrorOf(int Errno);
// Raises EInOutError with the error code and its message.
[[noreturn]] void RaiseInOutError(int Code);

class TPaletteTextFile {
  public:
    // Opens the file for reading; raises EInOutError when it cannot be opened.
    explicit TPaletteTextFile(const std::string& FileName);
    // Reads the Size bytes at Data (copied) as the whole file; nothing can fail to open or read. As of a
    // file, only MaxPaletteFileBytes of them are read.
    TPaletteTextFile(const std::uint8_t* Data, std::size_t Size);
    ~TPaletteTextFile();
    TPaletteTextFile(const TPaletteTextFile&) = delete;
    TPaletteTextFile& operator=(const TPaletteTextFile&) = delete;

    // Reads up to and including the end of the line: a CR and an LF directly behind it, or an LF that no
    // CR follows.
    void SkipLine();
    // Reads a line as SkipLine does and gives its first MaxPaletteLineBytes bytes without the line end.
    // False when the file had already ended.
    bool ReadLine(std::string& Line);
    // Reads the first line; true when it is "GIMP Palette", with nothing behind it but separators.
    bool ReadGimpHeaderLine();
    // The file's first bytes as they stand, up to Count of them (a byte 26 among them included), before
    // anything has been read.
    std::vector<std::uint8_t> PeekFirstBytes(std::size_t Count);
    // Every byte from the position to the end of the file (a byte 26 among them), as far as a palette's
    // worth of bytes goes; past that ioPaletteTooLarge is noted.
    std::vector<std::uint8_t> ReadRest();
    // Skips separators (bytes of 32 or less), then reads an integer of at most 32 characters. At the end
    // of the file it is 0; an invalid text notes error 106 and gives 0.
    std::int32_t ReadInteger();
    // Whether the last ReadInteger met a text rather than the end of the file.
    bool IntegerWasRead() const { return FIntegerRead; }
    // Raises the first error noted since the last check, as EInOutError.
    void CheckError();

  private:
    static constexpr int End = 26;
    int Peek();
    void Next() { ++FPosition; }
    // After the byte C was read: whether it ended its line (an LF behind a CR is then read too).
    bool EndsLine(int C);
    void Fill();
    void Note(int ErrorCode);
    void NoteErrno(int Errno);

    int FHandle = -1;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPosition = 0;
    std::size_t FLength = 0;
    bool FAtEnd = false;
    bool FSourceEnded = false;  // the file has no bytes beyond the buffer
    bool FIntegerRead = false;
    std::size_t FConsumed = 0;  // bytes of the file before the buffer
    int FError = 0;
    std::string FErrorMessage;
};

// Reads a palette file: skips the three header lines, then reads the 256 entries in order and hands
// entry i to Store as an RGB value of the low 8 bits of its red, green and blue. An error noted while
// reading an entry (or a header line) is raised after its line has been skipped, before the entry is
// stored. Returns the number of complete entries: those whose three integers were read before the end.
// HeaderLines: the header lines still to skip.
using TPaletteStore = std::function<void(int Index, COLORREF Color)>;
int ReadPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store, int HeaderLines = 3);

}  // namespace zv
