// The kinds of palette file, as one table: each row says how a kind shows in its first bytes (never
// consuming them) and reads it. ReadPalette tries the rows, magic numbers first, then exact sizes, then
// text of a recognisable form, the palette text file last; a file no row takes is refused.
#pragma once

#include <string>
#include <vector>

#include "app/PaletteFile.h"
#include "image/storage/PaletteColors.h"

namespace zv {

// How a palette is read beyond what its file says.
struct TPaletteReadOptions {
    // The depth of a raw palette's values: 8, or 6 to scale each value v to v * 255 / 63, rounded.
    int RawBits = 8;
};

// What a palette file gave: 256 entries, of which the first Count are the file's own, the row that read
// it and what the reader noticed on the way. The rest are black, but for a text file, which keeps what it
// holds past its complete entries or past JASC's count, as the recolouring always read it.
struct TPaletteRead {
    TZvPaletteColors Colors{};
    int Count = 0;
    std::string Kind;
    std::vector<std::string> Warnings;

    // Whether every entry past the real ones is black.
    bool PaddedWithBlack() const;
};

// A file's first bytes, as the rows' sniffs see them. Whole: these are all of its bytes.
struct TPaletteHead {
    const std::vector<std::uint8_t>& Bytes;
    bool Whole;
};

// How distinctive a row's sniff is; the rows are tried in this order.
enum class TPaletteSignature { Magic, Size, Content, Fallback };

struct TPaletteKind {
    const char* Name;         // the kind, as zvdib shows it
    const char* Description;  // in English, for zvdib's help
    const char* Filter;       // "description|patterns" for the palette dialog, or nullptr
    TPaletteSignature Signature;
    bool (*Sniff)(const TPaletteHead& Head);
    void (*Read)(TPaletteTextFile& File, const TPaletteReadOptions& Options, TPaletteRead& Result);
    // The file of this kind holding the first Count entries, or nullptr for a kind that is not written.
    std::string (*Write)(const TPaletteRead& Palette);
};

// The row of a name, or nullptr.
const TPaletteKind* FindPaletteKind(const std::string& Name);

// The rows, in the order the palette dialog lists their filters.
const std::vector<TPaletteKind>& PaletteKinds();

// The palette dialog's filter: the rows' filters in order, then every file.
std::string PaletteDialogFilter();

// The first bytes a sniff is given.
inline constexpr std::size_t PaletteHeadBytes = 16 * 1024;

// Reads any palette file by the first row whose sniff takes its first bytes. A file that no row takes is
// refused with ioNotAPalette; a file of which not one entry can be read with ioNoPaletteEntries; the
// readers' own errors pass through.
TPaletteRead ReadPalette(TPaletteTextFile& File, const TPaletteReadOptions& Options = {});

// Whether bytes are text, as the palette text file is: no NUL among them, as text tools tell binary.
bool LooksLikeText(const std::uint8_t* Data, std::size_t Size);
// Plain text in the strict sense: only printable ASCII, TAB, CR, LF and byte 26.
bool IsPlainText(const std::uint8_t* Data, std::size_t Size);

// The row readers, also for tests.
// A GIMP palette behind its first line: "Name:" and "Columns:" lines, lines starting with "#" and blank
// lines are skipped; every other line is an entry of red, green and blue (decimal, clamped to 0..255)
// separated by spaces or tabs, then an optional name. Entries fill 0, 1, 2, ...; past 256 they are
// ignored. A line that is no entry raises error 106 before anything after it.
void ReadGimpPalette(TPaletteTextFile& File, const TPaletteReadOptions& Options, TPaletteRead& Result);
// A bitmap file's colour table: entries 0 .. n - 1 from its n colours. Its pixels are never read; the
// bitmap reader's exceptions pass through, and a bitmap without a colour table raises EInOutError with
// ioNoColorTable.
void ReadBitmapPalette(TPaletteTextFile& File, const TPaletteReadOptions& Options, TPaletteRead& Result);

}  // namespace zv
