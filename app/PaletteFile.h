// The palette text file, read byte by byte as the run-time library's text files read: CR (and CR LF) ends
// a line, a byte 26 or the physical end ends the file, integers are decimal or $hex. Errors are noted as
// they happen and raised by CheckError, as EInOutError with the error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Error codes of the run-time library that reading a palette file can note.
inline constexpr int ioFileNotFound = 2;
inline constexpr int ioPathNotFound = 3;
inline constexpr int ioTooManyOpenFiles = 4;
inline constexpr int ioAccessDenied = 5;
inline constexpr int ioReadBeyondEnd = 100;
inline constexpr int ioDiskFull = 101;
inline constexpr int ioInvalidNumericInput = 106;

// The message the run-time library shows for an error code.
std::string InOutErrorMessage(int ErrorCode);
// The run-time error code for an operating-system errno.
int InOutErrorCodeOf(int Errno);

class TPaletteTextFile {
  public:
    // Opens the file for reading; raises EInOutError when it cannot be opened.
    explicit TPaletteTextFile(const std::string& FileName);
    ~TPaletteTextFile();
    TPaletteTextFile(const TPaletteTextFile&) = delete;
    TPaletteTextFile& operator=(const TPaletteTextFile&) = delete;

    // Reads up to and including the next CR, and an LF directly behind it.
    void SkipLine();
    // Skips separators (bytes of 32 or less), then reads an integer of at most 32 characters. At the end
    // of the file it is 0; an invalid text notes error 106 and gives 0.
    std::int32_t ReadInteger();
    // Raises the first error noted since the last check, as EInOutError.
    void CheckError();

  private:
    static constexpr int End = 26;
    int Peek();
    void Next() { ++FPosition; }
    void Fill();
    void Note(int ErrorCode);

    int FHandle = -1;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPosition = 0;
    std::size_t FLength = 0;
    bool FAtEnd = false;
    int FError = 0;
};

}  // namespace zv
