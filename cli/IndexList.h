// Lists of colour-table indices as the command line writes them: "0,224-255".
#pragma once

#include <bitset>
#include <string>

namespace zv::cli {

// Reads Text, indices from 0 to 255 and ranges A-B (A <= B) separated by commas, into Indices (cleared
// first). False, with Error saying what is wrong, for anything else: an empty list or item, a number out
// of range, a range the wrong way round.
bool ParseIndexList(const std::string& Text, std::bitset<256>& Indices, std::string& Error);

}  // namespace zv::cli
