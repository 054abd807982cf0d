/*
 * Assembles bitmap files byte by byte and moves byte vectors into and out of memory streams. The
 * little-endian helpers append to a vector or overwrite four bytes in place. Build() first lays
 * out the header, masks and colour table in one buffer, because the pixel offset depends on that
 * buffer's length, and then puts the 14-byte file header in front. The fields are not checked
 * against each other, so a test can describe a file that contradicts itself.
 */
#include "tests/support/BmpBuilder.h"

#include <algorithm>

namespace zv::test {

void PutLE16(Bytes& Out, std::uint16_t Value) {
    Out.push_back(std::uint8_t(Value));
    Out.push_back(std::uint8_t(Value >> 8));
}

void PutLE32(Bytes& Out, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Out.push_back(std::uint8_t(Value >> (8 * i)));
}

// Overwrites four bytes that must already exist: the vector is not grown and the index is not
// checked.
void PutLE32At(Bytes& Out, std::size_t At, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Out[At + i] = std::uint8_t(Value >> (8 * i));
}

Bytes LE16s(std::initializer_list<std::uint16_t> Values) {
    Bytes out;
    for (auto v : Values)
        PutLE16(out, v);
    return out;
}

Bytes LE32s(std::initializer_list<std::uint32_t> Values) {
    Bytes out;
    for (auto v : Values)
        PutLE32(out, v);
    return out;
}

// Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would not fit
// the signed int it is promoted to.
std::uint32_t GetLE32(const Bytes& In, std::size_t At) {
    return std::uint32_t(In[At]) | std::uint32_t(In[At + 1]) << 8 | std::uint32_t(In[At + 2]) << 16 |
           std::uint32_t(In[At + 3]) << 24;
}

Bytes TBmpBuilder::Build() const {
    Bytes info;
    PutLE32(info, HeaderSize);
    if (HeaderSize == 12) {
        PutLE16(info, std::uint16_t(Width));
        PutLE16(info, std::uint16_t(Height));
        PutLE16(info, Planes);
        PutLE16(info, BitCount);
    } else {
        PutLE32(info, std::uint32_t(Width));
        PutLE32(info, std::uint32_t(Height));
        PutLE16(info, Planes);
        PutLE16(info, BitCount);
        PutLE32(info, Compression);
        PutLE32(info, SizeImage);
        PutLE32(info, 2835);
        PutLE32(info, 2835);
        PutLE32(info, ClrUsed);
        PutLE32(info, 0);
        if (HeaderSize > 40)
            for (std::uint32_t mask : Masks)
                PutLE32(info, mask);
        // Pads a later header with zeros up to its stated size. With 108 and three masks, 40 + 12
        // = 52 bytes grow to 108. A stated size below 40 cuts nothing off.
        info.resize(std::max<std::size_t>(info.size(), HeaderSize), 0);
        // Offset 56 is 40 bytes of info header plus four 4-byte masks, and the padding above
        // ensures that it exists.
        if (HeaderSize >= 108) PutLE32At(info, 56, ColorSpaceType);
    }
    if (HeaderSize <= 40)
        for (std::uint32_t mask : Masks)
            PutLE32(info, mask);
    info.insert(info.end(), ColorTable.begin(), ColorTable.end());
    const std::uint32_t pixelsAt = std::uint32_t(14 + info.size() + Gap.size());
    if (HeaderSize >= 124 && !Profile.empty()) {
        // The profile's place counts from the start of the info header, not of the file, hence the
        // 14 taken off.
        PutLE32At(info, 112, std::uint32_t(pixelsAt - 14 + Pixels.size()));
        PutLE32At(info, 116, std::uint32_t(Profile.size()));
    }

    Bytes file;
    PutLE16(file, Type);
    PutLE32(file, FileSize.value_or(std::uint32_t(pixelsAt + Pixels.size() + Profile.size())));
    PutLE32(file, 0);
    PutLE32(file, OffBits.value_or(pixelsAt));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), Gap.begin(), Gap.end());
    file.insert(file.end(), Pixels.begin(), Pixels.end());
    file.insert(file.end(), Profile.begin(), Profile.end());
    return file;
}

Bytes TBmpBuilder::RampColors(int Count) {
    Bytes table;
    for (int i = 0; i < Count; ++i) {
        table.push_back(std::uint8_t(i));
        table.push_back(std::uint8_t(i + 1));
        table.push_back(std::uint8_t(i + 2));
        table.push_back(0);
    }
    return table;
}

void FillStream(TMemoryStream& Stream, const Bytes& Content) {
    Stream.Clear();
    Stream.WriteBuffer(Content.data(), std::int64_t(Content.size()));
    Stream.SetPosition(0);
}

Bytes StreamBytes(const TMemoryStream& Stream) {
    return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

}  // namespace zv::test
