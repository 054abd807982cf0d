// Every converter has the same form: the source record and its pixel memory are only read. Its first call
// is RequireSource (ConvertSupport.h), which raises EZvDIBBadDIBType with the converter's own message for a
// source of another format or with pixel memory too short for its rows, before anything is obtained. The
// result is built in a TDestinationRecord, a copy of the source record with new pixel memory of its own,
// which CommitTo hands to the caller's destination; when the converter fails later it releases what it
// obtained and the destination is left as it was. The halftones check their source the same way but raise
// EZvDIBAssert, and accept 1, 4, 8 and 24 bits.
#pragma once

#include "image/storage/DIBRecord.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"
#include "platform/system/Streams.h"
#include "platform/system/WinTypes.h"

namespace zv {

// The progress steps a conversion from Current to Target reports: those of the converter of its chain that
// makes a palette (16 for 4 bits, 256 for 8 bits), or 0 when no converter of the chain makes one. The same
// for either reduction quality. Defined with the chains of converters (Dispatch.cpp).
std::int32_t PaletteProgressSteps(TZvPixelFormat Current, TZvPixelFormat Target);

// Run-length codecs (RleCodecs.cpp).
void Convert4BitRLETo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert8BitRLETo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert4BitRGBTo4BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert8BitRGBTo8BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
// RLE8 straight to 24 bits: the pixels, the failures and their messages of Convert8BitRLETo8BitRGB and
// then Convert8BitRGBToTrueColor, without the 8-bit image between them.
void Convert8BitRLEToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest);

// Depth expansion (DepthExpansion.cpp).
void Convert1BitRGBTo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert1BitRGBTo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert4BitRGBTo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert1BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert4BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void Convert8BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
// Whether WriteTrueColorExpansion gives the file that converting Source to 24 bits and saving it gives:
// an uncompressed 1-, 4- or 8-bit image that its converter takes, whose 24-bit pixels fit pixel memory.
bool WritesTrueColorExpansion(const TZvDIBRecord& Source);
// Writes to Stream that file, byte for byte, without making the 24-bit image. Source is checked as its
// converter checks it, before anything is written.
void WriteTrueColorExpansion(const TZvDIBRecord& Source, TStream& Stream);

// Colour reduction by variance division (ColorReduction.cpp).
void ConvertTrueColorTo4BitRGBHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                   const TProgressStep& Progress);
void ConvertTrueColorTo8BitRGBHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                   const TProgressStep& Progress);

// Histogram colour reduction (HistogramReduction.cpp).
void ConvertTrueColorTo4BitRGBLow(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                  const TProgressStep& Progress);
void ConvertTrueColorTo8BitRGBLow(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                  const TProgressStep& Progress);
void Convert8BitRGBTo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TProgressStep& Progress);

// One-bit reduction and halftones (OneBitAndHalfTone.cpp). KeyColor is an RGB value (red in the low byte);
// exactly the pixels of that colour become white.
void ConvertTrueColorTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor);
void Convert8BitTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor);
void Convert4BitRGBTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor);
void ConvertToHalfTone(const TZvDIBRecord& Source, TZvDIBRecord& Dest);
void ConvertToHalfToneBW(const TZvDIBRecord& Source, TZvDIBRecord& Dest);

}  // namespace zv
