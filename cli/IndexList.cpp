/*
 * Cuts the text at its commas and marks each item's range in a local set, which reaches the caller
 * only once every item has been read.
 */
#include "cli/IndexList.h"

#include <charconv>

namespace zv::cli {

namespace {

// A decimal index 0 .. 255, digits only.
bool ParseIndex(const std::string& Text, int& Index) {
    // Three digits at most keep from_chars from overflowing; 256 to 999 get through here and fail
    // the last test, while "007" reads as 7.
    if (Text.empty() || Text.size() > 3 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::from_chars(Text.data(), Text.data() + Text.size(), Index);
    return Index <= 255;
}

}  // namespace

bool ParseIndexList(const std::string& Text, std::bitset<256>& Indices, std::string& Error) {
    std::bitset<256> indices;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = Text.find(',', start);
        const std::string item =
            Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = item.find('-');
        int first = 0, last = 0;
        // A lone "7" is read twice, as the range 7 to 7. "224-255" splits at its first dash; "-5"
        // and "1-2-3" fail because one side is empty or holds a dash.
        const bool read = dash == std::string::npos ? ParseIndex(item, first) && ParseIndex(item, last)
                                                    : ParseIndex(item.substr(0, dash), first) &&
                                                          ParseIndex(item.substr(dash + 1), last);
        if (!read || first > last) {
            Error = "\"" + item + "\" is not an index 0 to 255 or a range of them like 224-255";
            return false;
        }
        for (int i = first; i <= last; ++i)
            indices[std::size_t(i)] = true;
        if (comma == std::string::npos) break;
        // After a trailing comma, start is the text's length, so the next item is empty and
        // refused.
        start = comma + 1;
    }
    Indices = indices;
    return true;
}

}  // namespace zv::cli
