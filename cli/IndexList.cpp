#include "cli/IndexList.h"

#include <sstream>

namespace zv::cli {

namespace {

// A decimal index of 0 to 255, nothing else.
bool ParseIndex(const std::string& Text, int& Index) {
    if (Text.empty() || Text.size() > 3 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Index = std::stoi(Text);
    return Index <= 255;
}

}  // namespace

bool ParseIndexList(const std::string& Text, std::bitset<256>& Indices, std::string& Error) {
    Indices.reset();
    std::bitset<256> read;
    std::stringstream in(Text);
    std::string item;
    bool any = false;
    while (std::getline(in, item, ',')) {
        any = true;
        const std::size_t dash = item.find('-');
        int first = 0, last = 0;
        const bool ok = dash == std::string::npos ? ParseIndex(item, first) && ParseIndex(item, last)
                                                  : ParseIndex(item.substr(0, dash), first) &&
                                                        ParseIndex(item.substr(dash + 1), last);
        if (!ok || first > last) {
            Error = "not an index or range of 0 to 255: \"" + item + "\"";
            return false;
        }
        for (int i = first; i <= last; ++i)
            read.set(std::size_t(i));
    }
    // getline drops an empty last item ("1,"), and reads nothing of an empty text.
    if (!any || Text.back() == ',') {
        Error = "an empty index list or item";
        return false;
    }
    Indices = read;
    return true;
}

}  // namespace zv::cli
