// A bitmap file saved as a bitmap file without its pixel bytes entering the process: the writer's head for
// the held header and colour table (recoloured, or as read), then the file's own pixel bytes copied in the
// kernel into the save's temporary file, committed by the save rules. It applies only where that gives,
// byte for byte, the file that loading the whole image, changing its colour table and saving gives.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "image/storage/DIBRecord.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"
#include "platform/system/Streams.h"

namespace zv {

class TBitmapFileCopy {
  public:
    // Opens the file and reads what precedes its pixels, raising what loading it raises for that where
    // the copy applies; where it does not, reads no further than it takes to know.
    explicit TBitmapFileCopy(const std::string& BitmapFileName);

    // Whether the file is a regular file, holding all its pixel bytes, of a bitmap whose pixel bytes the
    // reader takes as they stand as its whole pixel memory, so that the writer writes them back unchanged.
    // Else load and save as ever.
    bool Applies() const { return FPixelBytes > 0; }

    // The pixel format of the image as loaded (TZvDIB::GetPixelFormat), raising what it raises.
    TZvPixelFormat PixelFormat() const;

    // The colour table becomes the 256 Colors, as TZvDIB::SetPaletteSize(256) and ApplyPaletteColors
    // make it.
    void ApplyPaletteColors(const TZvPaletteColors& Colors);

    // Saves as TZvDIB::SaveToFile saves a bitmap. The file's pixel bytes are copied when the temporary
    // file is written, so that what another process does to the file afterwards does not reach the save;
    // a copy that comes out short, or of a file that changed since its headers were read, raises
    // EReadError, as the reader does for a truncated file, and leaves the output as it was.
    void SaveToFile(const std::string& OutputFileName) const;

  private:
    TFileStream FFile;
    TZvDIBRecord FRecord;  // the header and colour table, without pixel memory
    std::int64_t FPixelsAt = 0;
    std::int64_t FPixelBytes = 0;
    struct stat FRead {};  // the file when its headers were read
};

}  // namespace zv
