#include "platform/system/Exceptions.h"

namespace zv {

std::string FormatMessage(const char* pattern, const std::string& argument) {
    std::string text(pattern);
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

}  // namespace zv
