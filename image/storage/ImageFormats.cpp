/*
 * Recognises image files by comparing signatures at fixed offsets through one bounds-checked
 * helper. What matches neither PNG nor JPEG counts as a bitmap, so the table of foreign formats
 * serves only to name a file. Output names are judged separately, by their last four characters.
 */
#include "image/storage/ImageFormats.h"

#include <cstring>
#include <string_view>

namespace zv {

namespace {

bool StartsWith(const std::uint8_t* Bytes, std::size_t Count, std::string_view Signature,
                std::size_t At = 0) {
    // The length test comes first, so data ending before the signature does is no match and memcmp
    // stays within Count bytes.
    return Count >= At + Signature.size() && std::memcmp(Bytes + At, Signature.data(), Signature.size()) == 0;
}

constexpr std::string_view PngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view JpegSignature("\xFF\xD8\xFF", 3);

// Formats the library does not read, by signature; Offset is where it stands in the file.
struct TForeignFormat {
    std::string_view Signature;
    std::size_t Offset;
    const char* Name;
};

// Signatures holding zero bytes give their length, since a view made from the bare literal would
// stop at the first zero. The furthest reach, 4 + 8 bytes, equals SniffLength; a longer one needs
// that raised.
constexpr TForeignFormat ForeignFormats[] = {
    {"GIF87a", 0, "a GIF file"},
    {"GIF89a", 0, "a GIF file"},
    {std::string_view("II*\0", 4), 0, "a TIFF file"},
    {std::string_view("MM\0*", 4), 0, "a TIFF file"},
    {"ftypavif", 4, "an AVIF file"},
    {"ftypheic", 4, "a HEIF file"},
    {"ftypmif1", 4, "a HEIF file"},
    {std::string_view("\xFF\x0A", 2), 0, "a JPEG XL file"},
    {std::string_view("\0\0\0\x0CJXL ", 8), 0, "a JPEG XL file"},
    {"qoif", 0, "a QOI file"},
    {"8BPS", 0, "a Photoshop file"},
    {std::string_view("\0\0\1\0", 4), 0, "an icon file"},
    {"%PDF", 0, "a PDF file"},
};

}  // namespace

const TZvImageFormatInfo& ImageFormatInfo(TZvImageFormat Format) {
    for (const TZvImageFormatInfo& info : ImageFormats)
        if (info.Format == Format) return info;
    return ImageFormats[0];
}

TZvImageFormat SniffImageFormat(const std::uint8_t* Bytes, std::size_t Count) {
    if (StartsWith(Bytes, Count, PngSignature)) return TZvImageFormat::Png;
    if (StartsWith(Bytes, Count, JpegSignature)) return TZvImageFormat::Jpeg;
    return TZvImageFormat::Bitmap;
}

std::string ForeignFormatName(const std::uint8_t* Bytes, std::size_t Count) {
    // RIFF also wraps other kinds of data, so bytes 8 to 11 must read WEBP too.
    if (StartsWith(Bytes, Count, "RIFF") && StartsWith(Bytes, Count, "WEBP", 8)) return "a WebP file";
    for (const TForeignFormat& format : ForeignFormats)
        if (StartsWith(Bytes, Count, format.Signature, format.Offset)) return format.Name;
    return {};
}

TZvImageFormat ImageFormatForName(const std::string& FileName) {
    // Guards the subtraction below, which would wrap round for a shorter name.
    if (FileName.size() < 4) return TZvImageFormat::Bitmap;
    std::string tail = FileName.substr(FileName.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return tail == ".png" ? TZvImageFormat::Png : TZvImageFormat::Bitmap;
}

}  // namespace zv
