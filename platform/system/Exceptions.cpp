/*
 * Builds error texts and picks the write exception for an errno; the exception is returned, not
 * thrown, so the caller raises it.
 */
#include "platform/system/Exceptions.h"

#include <cerrno>

namespace zv {

std::string FormatMessage(const char* pattern, const std::string& argument) {
    std::string text(pattern);
    const auto at = text.find("%s");
    // A pattern without the placeholder is returned unchanged, and the argument is dropped.
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

EWriteError WriteErrorOf(int Errno) {
    switch (Errno) {
        case ENOSPC:
            return EWriteError(SDiskFull);
        case EDQUOT:
            return EWriteError(SQuotaExceeded);
        case EFBIG:
            return EWriteError(SFileTooLarge);
        case EIO:
            return EWriteError(SDeviceIOError);
        default:
            return EWriteError(SWriteError);
    }
}

}  // namespace zv
