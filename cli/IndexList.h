// Lists of palette indices on the command line: "0,224-255".
#pragma once

#include <bitset>
#include <string>

namespace zv::cli {

// Reads Text, indices 0 to 255 and ranges FIRST-LAST (FIRST <= LAST) separated by commas, into Indices
// (set for each index named, cleared for the others). False with Error saying why for anything else.
bool ParseIndexList(const std::string& Text, std::bitset<256>& Indices, std::string& Error);

}  // namespace zv::cli
