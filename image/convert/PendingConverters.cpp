// TEMPORARY: stand-ins for the converters that are still being written (colour reduction, histogram
// reduction, one-bit reduction and halftones), so that the conversion dispatch can name every converter and
// the library links. Each one refuses the conversion before it obtains anything. Delete a definition here
// when the real converter is merged; delete the file when it is empty.
#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"

namespace zv {

namespace {

[[noreturn]] void NotYetAvailable() {
    throw EZvDIBAssert("TZvIntenalDIB.SetPixelsFormat: PixelFormat Error");
}

}  // namespace

// ColorReduction.cpp
void ConvertTrueColorTo4BitRGBHigh(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&) {
    NotYetAvailable();
}
void ConvertTrueColorTo8BitRGBHigh(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&) {
    NotYetAvailable();
}

// HistogramReduction.cpp
void ConvertTrueColorTo4BitRGBLow(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&) {
    NotYetAvailable();
}
void ConvertTrueColorTo8BitRGBLow(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&) {
    NotYetAvailable();
}
void Convert8BitRGBTo4BitRGB(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&) {
    NotYetAvailable();
}

}  // namespace zv
