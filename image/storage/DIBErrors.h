// The image library's exception classes and its internal consistency check.
#pragma once

#include <string>

#include "platform/system/Exceptions.h"

namespace zv {

ZV_DECLARE_EXCEPTION(EZvDIBInvalidDIB, Exception);         // bad image data
ZV_DECLARE_EXCEPTION(EZvDIBInvalidDIBFile, Exception);     // not a bitmap file
ZV_DECLARE_EXCEPTION(EZvDIBInvalidDIBPara, Exception);     // bad arguments
ZV_DECLARE_EXCEPTION(EZvDIBBadDIBType, Exception);         // a converter given the wrong source format
ZV_DECLARE_EXCEPTION(EZvDIBPaletteIndexRange, Exception);  // palette size or colour index out of range
ZV_DECLARE_EXCEPTION(EZvDIBInvalidPalette, Exception);     // a palette with no readable entries
ZV_DECLARE_EXCEPTION(EZvDIBCompressionFailed, Exception);  // a run-length encoding that does not fit
ZV_DECLARE_EXCEPTION(EZvDIBAssert, Exception);             // internal consistency

// Raises EZvDIBAssert with Msg when Condition is false.
inline void DIBAssert(bool Condition, const char* Msg) {
    if (!Condition) throw EZvDIBAssert(Msg);
}

}  // namespace zv
