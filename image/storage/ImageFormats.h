// The image file formats the library knows: each recognised by its first bytes (never by the file's
// name), the ones it reads and writes, and the names and patterns the programs show for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

enum class TZvImageFormat : std::uint8_t {
    Bitmap = 0,  // the Windows bitmap file
    Png = 1,
    Jpeg = 2,
};

struct TZvImageFormatInfo {
    TZvImageFormat Format;
    const char* Name;         // "bmp": as zvdib's --output-format and info name it
    const char* Description;  // "PNG": as a file dialog's filter names it
    const char* Patterns;     // "*.png": the file names a dialog offers, separated by spaces
    bool Writable;            // the library writes it too
};

// Every format the library reads, the bitmap file first.
inline constexpr TZvImageFormatInfo ImageFormats[] = {
    {TZvImageFormat::Bitmap, "bmp", "BMP", "*.bmp *.dib", true},
    {TZvImageFormat::Png, "png", "PNG", "*.png", true},
    {TZvImageFormat::Jpeg, "jpeg", "JPEG", "*.jpg *.jpeg *.jpe *.jfif", false},
};

const TZvImageFormatInfo& ImageFormatInfo(TZvImageFormat Format);

// How many of a file's first bytes the sniffers look at.
inline constexpr std::size_t SniffLength = 12;

// The format whose signature Bytes (the first Count bytes of a file) begin with. Whatever is neither PNG
// nor JPEG is taken for a bitmap file, whose reader refuses what is none.
TZvImageFormat SniffImageFormat(const std::uint8_t* Bytes, std::size_t Count);

// "a GIF file", "a WebP file": what Bytes show a file to be when it is an image format the library does
// not read; an empty text when they show nothing known.
std::string ForeignFormatName(const std::uint8_t* Bytes, std::size_t Count);

// The format an output is written in when only its name says: PNG for a name ending in ".png" in any
// case, the bitmap file for every other name.
TZvImageFormat ImageFormatForName(const std::string& FileName);

// An image's width and height as its file's header gives them.
struct TZvImageSize {
    std::int64_t Width = 0, Height = 0;
};

}  // namespace zv
