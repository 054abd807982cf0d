// Reading an image file of any format the library reads, chosen by the file's first bytes.
#pragma once

#include "image/storage/InternalDIB.h"
#include "platform/system/Streams.h"

namespace zv {

// Replaces Storage's image with the image file at the stream's position: PNG and JPEG by their
// signatures, everything else by the bitmap file reader, exactly as that reader alone reads it (and
// refuses what is no bitmap file). A stream that cannot seek (a pipe) is read on from the bytes looked at.
void LoadImageFromStream(TStream& Stream, TZvInternalDIB& Storage);

}  // namespace zv
