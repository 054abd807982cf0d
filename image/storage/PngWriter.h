// The PNG writer, through libspng's encoder with its default compression.
#pragma once

#include "image/storage/InternalDIB.h"
#include "platform/system/Streams.h"

namespace zv {

// Writes Storage's image as a PNG at the stream's position: an image of 1, 4 or 8 bits as an indexed PNG
// of the same depth whose palette is its colour table's biClrUsed entries (all of them for 0), with a
// tRNS chunk that makes the transparent index transparent when the image has one; 24 bits as RGB. Raises
// EZvDIBBadDIBType for a run-length image, which the caller expands first; the stream's EWriteError
// passes through, and an encoder failure is an EZvDIBInvalidDIB naming the cause.
void WritePngImage(const TZvInternalDIB& Storage, TStream& Stream);

}  // namespace zv
