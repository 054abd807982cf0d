// Every converter checks its source's format before it obtains anything.
#include <gtest/gtest.h>

#include <string>

#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"
#include "platform/FailureInjection.h"
#include "tests/support/DIBImages.h"

namespace zv {
namespace {

using test::TOwnedRecord;

struct TConverterCase {
    const char* Name;
    void (*Convert)(const TZvDIBRecord&, TZvDIBRecord&);
    WORD BitCount;
    DWORD Compression;
};

const TConverterCase Converters[] = {
    {"Convert8BitRLETo8BitRGB", Convert8BitRLETo8BitRGB, 8, BI_RLE8},
    {"Convert4BitRLETo4BitRGB", Convert4BitRLETo4BitRGB, 4, BI_RLE4},
    {"Convert8BitRGBTo8BitRLE", Convert8BitRGBTo8BitRLE, 8, BI_RGB},
    {"Convert4BitRGBTo4BitRLE", Convert4BitRGBTo4BitRLE, 4, BI_RGB},
    {"Convert1BitRGBTo4BitRGB", Convert1BitRGBTo4BitRGB, 1, BI_RGB},
    {"Convert1BitRGBTo8BitRGB", Convert1BitRGBTo8BitRGB, 1, BI_RGB},
    {"Convert4BitRGBTo8BitRGB", Convert4BitRGBTo8BitRGB, 4, BI_RGB},
    {"Convert1BitRGBToTrueColor", Convert1BitRGBToTrueColor, 1, BI_RGB},
    {"Convert4BitRGBToTrueColor", Convert4BitRGBToTrueColor, 4, BI_RGB},
    {"Convert8BitRGBToTrueColor", Convert8BitRGBToTrueColor, 8, BI_RGB},
};

const struct {
    WORD BitCount;
    DWORD Compression;
} Formats[] = {{1, BI_RGB},  {4, BI_RGB},  {4, BI_RLE4}, {8, BI_RGB},        {8, BI_RLE8}, {24, BI_RGB},
               {1, BI_RLE8}, {4, BI_RLE8}, {8, BI_RLE4}, {24, BI_BITFIELDS}, {16, BI_RGB}};

TEST(SourceFormat, AConverterRefusesEveryOtherFormatBeforeObtainingAnything) {
    for (const TConverterCase& c : Converters)
        for (const auto& f : Formats) {
            if (f.BitCount == c.BitCount && f.Compression == c.Compression) continue;
            SCOPED_TRACE(::testing::Message()
                         << c.Name << " given " << f.BitCount << " bits, compression " << f.Compression);
            TOwnedRecord source(test::MakeRecord({8, 2, f.BitCount, f.Compression, 0}, test::Bytes(64, 0)));
            TZvDIBRecord dest;
            dest.Header.biWidth = 77;
            TScopedFailure counting(1000);
            try {
                c.Convert(source.Record, dest);
                ADD_FAILURE() << "no exception";
            } catch (const EZvDIBBadDIBType& e) {
                EXPECT_EQ(e.Message(), std::string(c.Name) + ": Invalid Bitcount & Compression Combination");
            }
            EXPECT_EQ(FailureInjection::Acquisitions(), 0);
            EXPECT_EQ(dest.Header.biWidth, 77);
        }
}

}  // namespace
}  // namespace zv
