/*
 * Writes the bitmap and palette files that the window's tests load and reads results back, in
 * binary mode so that bytes and line ends stay as written.
 */
#include "tests/window/WindowFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zv::test {

std::string TempPath(const std::string& Name) {
    return ::testing::TempDir() + Name;
}

void WriteFile(const std::string& Path, const Bytes& Content) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Content.data()), std::streamsize(Content.size()));
}

Bytes ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& Path) {
    return ::access(Path.c_str(), F_OK) == 0;
}

QColor PaletteColor(int Index) {
    return QColor(Index & 255, (2 * Index) & 255, (255 - Index) & 255);
}

std::string WritePaletteFile(const std::string& Name, int BadEntry) {
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i) {
        // Green is written unreduced, while PaletteColor keeps its low eight bits: entry 200 is
        // written as 400 and expected as 144. The default BadEntry of -1 matches no entry.
        const std::string green = i == BadEntry ? "g" + std::to_string(2 * i) : std::to_string(2 * i);
        text += std::to_string(i) + " " + green + " " + std::to_string(255 - i) + "\r\n";
    }
    const std::string path = TempPath(Name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace zv::test
