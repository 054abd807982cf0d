/*
 * Reads palette text a byte at a time through a buffer filled from a file or from memory, and
 * turns system errors into EInOutError. Peek looks at the next byte and calls Fill when the buffer
 * is used up; the line and integer readers are built on it. Errors during reading are only noted,
 * the first one winning, and are thrown when CheckError is called. Callers must therefore call it
 * before they rely on what was read. ReadPaletteEntries does so after each line.
 */
#include "app/PaletteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/Exceptions.h"

namespace zv {

std::string InOutErrorMessage(int ErrorCode) {
    switch (ErrorCode) {
        case ioFileNotFound:
            return "ﾌｧｲﾙが見つかりません";
        case ioPathNotFound:
            return "不正なﾌｧｲﾙ名です";
        case ioTooManyOpenFiles:
            return "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます";
        case ioAccessDenied:
            return "ﾌｧｲﾙへのｱｸｾｽが拒否されました";
        case ioReadBeyondEnd:
            return "ﾌｧｲﾙの末尾以降を読み込みました";
        case ioDiskFull:
            return "ﾃﾞｨｽｸがいっぱいです";
        case ioInvalidNumericInput:
            return "入力値が数値ではありません";
        case ioNoColorTable:
            return "ｶﾗｰﾃｰﾌﾞﾙがありません";
        case ioNoPaletteEntries:
            return "ﾊﾟﾚｯﾄに色がありません";
        case ioNotAPalette:
            return "ﾊﾟﾚｯﾄﾌｧｲﾙではありません";
        case ioBadEntryCount:
            return "ﾊﾟﾚｯﾄの色数が正しくありません";
        case ioUnsupportedPalette:
            return "この形式のﾊﾟﾚｯﾄは読めません";
        case ioPaletteTooLarge:
            return "ﾊﾟﾚｯﾄﾌｧｲﾙが大きすぎます";
        default:
            // A code without a text of its own is shown by its number.
            return "I/O ｴﾗｰ (" + std::to_string(ErrorCode) + ")";
    }
}

namespace {

// The run-time error code an errno means, or 0.
int RunTimeCodeOf(int Errno) {
    switch (Errno) {
        case ENOENT:
            return ioFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return ioPathNotFound;
        case EMFILE:
        case ENFILE:
            return ioTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ioAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return ioDiskFull;
        default:
            return 0;
    }
}

}  // namespace

int InOutErrorCodeOf(int Errno) {
    const int code = RunTimeCodeOf(Errno);
    // An errno without a matching code keeps its own number, so the caller still learns what
    // happened.
    return code != 0 ? code : Errno;
}

EInOutError InOutErrorOf(int Errno) {
    const int code = RunTimeCodeOf(Errno);
    if (code != 0) return EInOutError(code, InOutErrorMessage(code));
    // The text is made here because InOutErrorMessage would take an errno that happens to equal
    // one of the io codes for that code.
    return EInOutError(Errno, "I/O ｴﾗｰ (" + std::to_string(Errno) + ")");
}

void RaiseInOutError(int Code) {
    throw EInOutError(Code, InOutErrorMessage(Code));
}

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

// Decimal: an optional sign and at least one digit; $hex: at least one hexadecimal digit, the 32-bit
// pattern read as signed. False for any other text.
bool ParseInteger(const std::string& text, std::int32_t& value) {
    if (text.empty()) return false;
    if (text[0] == '$') {
        if (text.size() == 1) return false;
        std::uint32_t v = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return false;
            // Checked before multiplying, so the value stays within 32 bits while leading zeros
            // are still accepted. $FFFFFFFF passes and is read as -1.
            if (v > 0x0FFFFFFFu) return false;
            v = v * 16 + std::uint32_t(digit);
        }
        value = static_cast<std::int32_t>(v);
        return true;
    }
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') i = 1;
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // This keeps v far from overflowing 64 bits but lets 2147483649 through; the exact limit
        // is tested once the sign is applied, so -2147483648 is accepted and 2147483648 is not.
        if (v > 214748364) return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

TPaletteTextFile::TPaletteTextFile(const std::string& FileName) : FBuffer(BufferSize) {
    FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) throw InOutErrorOf(errno);
    struct stat info {};
    // Opening a directory for reading succeeds on Linux, so it is turned away here. The destructor
    // does not run when a constructor throws, hence the close by hand.
    if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        RaiseInOutError(ioAccessDenied);
    }
}

TPaletteTextFile::TPaletteTextFile(const std::uint8_t* Data, std::size_t Size)
    : FBuffer(Data, Data + std::min(Size, MaxPaletteFileBytes)), FLength(FBuffer.size()) {
    // Longer data is cut to the limit and the source left marked as not ended, so Fill reports
    // ioPaletteTooLarge once the kept bytes are used up.
    FSourceEnded = Size <= MaxPaletteFileBytes;
}

TPaletteTextFile::~TPaletteTextFile() {
    if (FHandle >= 0) ::close(FHandle);
}

void TPaletteTextFile::Note(int ErrorCode) {
    // Later errors are often consequences of the first, so the first is kept until CheckError
    // clears it.
    if (FError != 0) return;
    FError = ErrorCode;
    FErrorMessage = InOutErrorMessage(ErrorCode);
}

void TPaletteTextFile::NoteErrno(int Errno) {
    if (FError != 0) return;
    const EInOutError error = InOutErrorOf(Errno);
    FError = error.ErrorCode;
    FErrorMessage = error.Message();
}

void TPaletteTextFile::Fill() {
    // The whole buffer counts as consumed, so Fill may be called only when its bytes have been
    // used.
    FConsumed += FLength;
    FPosition = 0;
    FLength = 0;
    // This comes before the size test, so a source known to have ended finishes without an error.
    if (FSourceEnded) {
        FAtEnd = true;
        return;
    }
    if (FHandle < 0 || FConsumed >= MaxPaletteFileBytes) {  // only a palette's worth of bytes is read
        Note(ioPaletteTooLarge);
        FAtEnd = true;
        return;
    }
    while (true) {
        const ssize_t got =
            ::read(FHandle, FBuffer.data(), std::min(FBuffer.size(), MaxPaletteFileBytes - FConsumed));
        // A read interrupted by a signal has failed for no lasting reason and is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) NoteErrno(errno);  // a read failure behaves like the end
        if (got <= 0) {
            FAtEnd = true;
            return;
        }
        FLength = static_cast<std::size_t>(got);
        return;
    }
}

int TPaletteTextFile::Peek() {
    // End is also an ordinary byte value, so callers test FAtEnd after Peek and not the value
    // returned.
    if (FAtEnd) return End;
    if (FPosition == FLength) {
        Fill();
        if (FAtEnd) return End;
    }
    const int c = FBuffer[FPosition];
    if (c == End) FAtEnd = true;  // nothing after a byte 26 is ever read
    return c;
}

bool TPaletteTextFile::EndsLine(int C) {
    // C has already been taken. CR LF is one line end, so its LF is taken too; a CR alone also
    // ends a line.
    if (C == '\r') {
        if (Peek() == '\n' && !FAtEnd) Next();
        return true;
    }
    // For LF CR the LF does not end the line and the CR after it does, so that pair also counts
    // once.
    return C == '\n' && (Peek() != '\r' || FAtEnd);
}

void TPaletteTextFile::SkipLine() {
    while (true) {
        const int c = Peek();
        if (FAtEnd) return;
        Next();
        if (EndsLine(c)) return;
    }
}

bool TPaletteTextFile::ReadLine(std::string& Line) {
    Line.clear();
    // Peek finds out whether a byte is left. False therefore means no line at all, while a last
    // line without a line end still returns true.
    Peek();
    if (FAtEnd) return false;
    while (true) {
        const int c = Peek();
        if (FAtEnd) return true;
        Next();
        if (EndsLine(c)) return true;
        // Bytes past the limit are dropped but still taken from the file, so the next read starts
        // on the next line.
        if (Line.size() < MaxPaletteLineBytes) Line.push_back(static_cast<char>(c));
    }
}

bool TPaletteTextFile::ReadGimpHeaderLine() {
    static constexpr char Header[] = "GIMP Palette";
    std::size_t matched = 0;
    bool gimp = true;
    while (true) {
        const int c = Peek();
        if (FAtEnd) break;
        Next();
        if (EndsLine(c)) break;
        // The line is compared as it passes and taken to its end whether it fits or not. After the
        // header text only blanks and control characters may follow: "GIMP Palette  " passes,
        // "GIMP Palette2" does not.
        if (matched < sizeof(Header) - 1)
            gimp = gimp && c == Header[matched++];
        else
            gimp = gimp && c <= 32;
    }
    return gimp && matched == sizeof(Header) - 1;
}

std::vector<std::uint8_t> TPaletteTextFile::PeekFirstBytes(std::size_t Count) {
    Count = std::min(Count, FBuffer.size());
    // A read may return fewer bytes than asked for, so it is repeated. FPosition stays where it is
    // and the bytes are read again later; they are the file's first only if nothing has been taken
    // before this call.
    while (FHandle >= 0 && !FSourceEnded && FLength < Count) {
        const ssize_t got = ::read(FHandle, FBuffer.data() + FLength, FBuffer.size() - FLength);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) NoteErrno(errno);  // a read failure behaves like the end
        if (got <= 0)
            FSourceEnded = true;
        else
            FLength += static_cast<std::size_t>(got);
    }
    return std::vector<std::uint8_t>(FBuffer.begin(), FBuffer.begin() + std::min(Count, FLength));
}

std::vector<std::uint8_t> TPaletteTextFile::ReadRest() {
    std::vector<std::uint8_t> bytes;
    while (!FAtEnd) {
        // This bypasses Peek, so a byte 26 among these bytes is data and does not end the reading.
        bytes.insert(bytes.end(), FBuffer.begin() + std::ptrdiff_t(FPosition),
                     FBuffer.begin() + std::ptrdiff_t(FLength));
        FPosition = FLength;
        Fill();
    }
    return bytes;
}

std::int32_t TPaletteTextFile::ReadInteger() {
    FIntegerRead = false;
    while (true) {
        const int c = Peek();
        if (FAtEnd) return 0;
        // Line ends are skipped along with blanks, so an integer missing from one line is taken
        // from the next.
        if (c > 32) break;
        Next();
    }
    FIntegerRead = true;
    std::string text;
    // At most 32 characters are collected, which bounds the text; the rest of a longer run stays
    // unread.
    while (text.size() < 32) {
        const int c = Peek();
        if (FAtEnd || c <= 32) break;
        text.push_back(static_cast<char>(c));
        Next();
    }
    std::int32_t value = 0;
    if (!ParseInteger(text, value)) {
        Note(ioInvalidNumericInput);
        return 0;
    }
    return value;
}

void TPaletteTextFile::CheckError() {
    if (FError == 0) return;
    // The error is copied and cleared before the throw, so it is reported once and the file can be
    // used further.
    const EInOutError error(FError, FErrorMessage);
    FError = 0;
    throw error;
}

int ReadPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store, int HeaderLines) {
    for (int line = 0; line < HeaderLines; ++line) {
        File.SkipLine();
        File.CheckError();
    }
    int complete = 0;
    // Store gets 256 entries even from a short file, the missing ones black; a file of 16 full
    // lines returns 16.
    for (int i = 0; i < 256; ++i) {
        // Three statements fix the order of reading, which arguments of one call would not.
        const std::int32_t red = File.ReadInteger();
        const std::int32_t green = File.ReadInteger();
        const std::int32_t blue = File.ReadInteger();
        // The integers read at the end are 0, so the end comes before the blue of every later entry.
        if (File.IntegerWasRead()) complete = i + 1;
        File.SkipLine();
        // An error in a line is thrown before its colour is stored, but the entries before it have
        // already gone to Store.
        File.CheckError();
        // Only the low 8 bits of each number count: 256 becomes 0 and -1 becomes 255.
        Store(i, RGB(BYTE(red), BYTE(green), BYTE(blue)));
    }
    return complete;
}

}  // namespace zv
