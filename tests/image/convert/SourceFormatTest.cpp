// Every converter checks its source before it obtains anything: a source of another format, or one whose
// pixel memory is too short for the rows its header describes, is refused with the converter's own
// message. A run-length source is a stream, read no further than its end.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/PaletteMapping.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/DIBImages.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::TOwnedRecord;

using TConvert = void (*)(const TZvDIBRecord&, TZvDIBRecord&);

// Any converter in the two-record form: a key colour of white, no progress callback.
template <auto Convert>
void Call(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if constexpr (std::is_invocable_v<decltype(Convert), const TZvDIBRecord&, TZvDIBRecord&>)
        Convert(Source, Dest);
    else if constexpr (std::is_invocable_v<decltype(Convert), const TZvDIBRecord&, TZvDIBRecord&, COLORREF>)
        Convert(Source, Dest, COLORREF(0xFFFFFF));
    else
        Convert(Source, Dest, TProgressStep{});
}

// The mapping onto a palette in that form: black for all 256 colours, no diffusion, on the calling thread.
void MapToBlack(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    ConvertToPalette(Source, Dest, TZvPaletteColors{}, zvdmNone, TProgressStep{}, 1);
}

// What a converter does with a source whose pixel memory is too short for its rows.
enum class TShortMemory {
    Refused,      // refused with Message before anything is obtained
    EndOfStream,  // a run-length stream: decoded until it ends, then "Unexpected End of RLE Data"
};

struct TConverterCase {
    const char* Name;
    TConvert Convert;
    WORD BitCount;      // the depth it accepts; 0: 1, 4, 8 or 24 bits (the halftones, the mapping)
    DWORD Compression;  // the compression it accepts, or AnyCompression
    const char* Message;
    // The message for an uncompressed source of a depth it has no rule for, which it meets only when it
    // reads the first pixel, after its destination memory has been obtained (and released again).
    const char* DepthMessage = nullptr;
    bool Asserts = false;  // refuses with EZvDIBAssert, otherwise EZvDIBBadDIBType
    TShortMemory ShortMemory = TShortMemory::Refused;
};

constexpr const char* Combination = ": Invalid Bitcount & Compression Combination";

const TConverterCase Converters[] = {
    {.Name = "Convert8BitRLETo8BitRGB",
     .Convert = Call<Convert8BitRLETo8BitRGB>,
     .BitCount = 8,
     .Compression = BI_RLE8,
     .Message = Combination,
     .ShortMemory = TShortMemory::EndOfStream},
    {.Name = "Convert4BitRLETo4BitRGB",
     .Convert = Call<Convert4BitRLETo4BitRGB>,
     .BitCount = 4,
     .Compression = BI_RLE4,
     .Message = Combination,
     .ShortMemory = TShortMemory::EndOfStream},
    {.Name = "Convert8BitRGBTo8BitRLE",
     .Convert = Call<Convert8BitRGBTo8BitRLE>,
     .BitCount = 8,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert4BitRGBTo4BitRLE",
     .Convert = Call<Convert4BitRGBTo4BitRLE>,
     .BitCount = 4,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert1BitRGBTo4BitRGB",
     .Convert = Call<Convert1BitRGBTo4BitRGB>,
     .BitCount = 1,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert1BitRGBTo8BitRGB",
     .Convert = Call<Convert1BitRGBTo8BitRGB>,
     .BitCount = 1,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert4BitRGBTo8BitRGB",
     .Convert = Call<Convert4BitRGBTo8BitRGB>,
     .BitCount = 4,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert1BitRGBToTrueColor",
     .Convert = Call<Convert1BitRGBToTrueColor>,
     .BitCount = 1,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert4BitRGBToTrueColor",
     .Convert = Call<Convert4BitRGBToTrueColor>,
     .BitCount = 4,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "Convert8BitRGBToTrueColor",
     .Convert = Call<Convert8BitRGBToTrueColor>,
     .BitCount = 8,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "ConvertTrueColorTo4BitRGBHigh",
     .Convert = Call<ConvertTrueColorTo4BitRGBHigh>,
     .BitCount = 24,
     .Compression = AnyCompression,
     .Message = ": Invalid Bitcount"},
    {.Name = "ConvertTrueColorTo8BitRGBHigh",
     .Convert = Call<ConvertTrueColorTo8BitRGBHigh>,
     .BitCount = 24,
     .Compression = AnyCompression,
     .Message = ": Invalid Bitcount"},
    {.Name = "ConvertTrueColorTo4BitRGBLow",
     .Convert = Call<ConvertTrueColorTo4BitRGBLow>,
     .BitCount = 24,
     .Compression = AnyCompression,
     .Message = ": Invalid Bitcount"},
    {.Name = "ConvertTrueColorTo8BitRGBLow",
     .Convert = Call<ConvertTrueColorTo8BitRGBLow>,
     .BitCount = 24,
     .Compression = AnyCompression,
     .Message = ": Invalid Bitcount"},
    {.Name = "Convert8BitRGBTo4BitRGB",
     .Convert = Call<Convert8BitRGBTo4BitRGB>,
     .BitCount = 8,
     .Compression = BI_RGB,
     .Message = ": Invalid Bitcount or Compression"},
    {.Name = "ConvertTrueColorTo1BitRGB",
     .Convert = Call<ConvertTrueColorTo1BitRGB>,
     .BitCount = 24,
     .Compression = AnyCompression,
     .Message = ": Invalid Bitcount"},
    {.Name = "Convert8BitTo1BitRGB",
     .Convert = Call<Convert8BitTo1BitRGB>,
     .BitCount = 8,
     .Compression = BI_RGB,
     .Message = ": Invalid Bitcount or Compression"},
    {.Name = "Convert4BitRGBTo1BitRGB",
     .Convert = Call<Convert4BitRGBTo1BitRGB>,
     .BitCount = 4,
     .Compression = BI_RGB,
     .Message = ": Invalid Bitcount"},
    {.Name = "ConvertToPalette",
     .Convert = MapToBlack,
     .BitCount = 0,
     .Compression = BI_RGB,
     .Message = Combination},
    {.Name = "ConvertToHalfTone",
     .Convert = Call<ConvertToHalfTone>,
     .BitCount = 0,
     .Compression = BI_RGB,
     .Message = ": Invalid DIB Format",
     .DepthMessage = ": Invalid Bit Count",
     .Asserts = true},
    {.Name = "ConvertToHalfToneBW",
     .Convert = Call<ConvertToHalfToneBW>,
     .BitCount = 0,
     .Compression = BI_RGB,
     .Message = ": Invalid DIB Format",
     .DepthMessage = ": Invalid Bit Count",
     .Asserts = true},
};

const struct {
    WORD BitCount;
    DWORD Compression;
} Formats[] = {{1, BI_RGB},  {4, BI_RGB},  {4, BI_RLE4}, {8, BI_RGB},        {8, BI_RLE8}, {24, BI_RGB},
               {1, BI_RLE8}, {4, BI_RLE8}, {8, BI_RLE4}, {24, BI_BITFIELDS}, {16, BI_RGB}};

bool DepthAccepted(const TConverterCase& c, WORD BitCount) {
    return c.BitCount == 0 ? IsHeldBitCount(BitCount) : BitCount == c.BitCount;
}

bool CompressionAccepted(const TConverterCase& c, DWORD Compression) {
    return c.Compression == AnyCompression || Compression == c.Compression;
}

// Runs the converter on Source and returns the message it raised ("" for none; for a refusal in another
// class than the converter's, the class too), checking that the destination was left as it was.
std::string Refusal(const TConverterCase& c, const TZvDIBRecord& Source) {
    TZvDIBRecord dest;
    dest.Header.biWidth = 77;
    std::string message;
    try {
        c.Convert(Source, dest);
        TOwnedRecord converted(dest);
    } catch (const EZvDIBBadDIBType& e) {
        message = c.Asserts ? "EZvDIBBadDIBType: " + e.Message() : e.Message();
    } catch (const EZvDIBAssert& e) {
        message = c.Asserts ? e.Message() : "EZvDIBAssert: " + e.Message();
    } catch (const EZvDIBInvalidDIB& e) {
        message = e.Message();
    }
    if (!message.empty()) {
        EXPECT_EQ(dest.Header.biWidth, 77) << "the destination was written";
    }
    return message;
}

TEST(SourceFormat, AConverterRefusesEveryOtherFormatBeforeObtainingAnything) {
    for (const TConverterCase& c : Converters)
        for (const auto& f : Formats) {
            const bool depth = DepthAccepted(c, f.BitCount);
            if (depth && CompressionAccepted(c, f.Compression)) continue;
            SCOPED_TRACE(::testing::Message()
                         << c.Name << " given " << f.BitCount << " bits, compression " << f.Compression);
            TOwnedRecord source(test::MakeRecord({8, 2, f.BitCount, f.Compression, 0}, test::Bytes(64, 0)));
            const test::TLiveObjects before;
            TScopedFailure counting(1000);
            const bool late = c.DepthMessage != nullptr && !depth && CompressionAccepted(c, f.Compression);
            EXPECT_EQ(Refusal(c, source.Record), std::string(c.Name) + (late ? c.DepthMessage : c.Message));
            if (!late) {
                EXPECT_EQ(FailureInjection::Acquisitions(), 0);
            }
            EXPECT_EQ(test::TLiveObjects(), before);
        }
}

// 4096 x 4096 pixels over 16 bytes: read as rows, the source would be read far past its end. So would
// 2^31 - 1 x 2^31 - 1 pixels, whose bytes do not fit 64 bits (a run-length stream that long is refused for
// want of memory for its decoded rows, before anything is read).
TEST(SourceFormat, AConverterRefusesPixelMemoryTooShortForItsRows) {
    for (const LONG side : {4096, INT32_MAX})
        for (const TConverterCase& c : Converters) {
            if (side == INT32_MAX && c.ShortMemory == TShortMemory::EndOfStream) continue;
            const WORD bitCount = c.BitCount != 0 ? c.BitCount : 8;
            const DWORD compression = c.Compression != AnyCompression ? c.Compression : BI_RGB;
            SCOPED_TRACE(::testing::Message() << c.Name << " given " << side << " x " << side << " pixels of "
                                              << bitCount << " bits over 16 bytes");
            const test::TLiveObjects before;
            {
                TOwnedRecord source(
                    test::MakeRecord({side, side, bitCount, compression, 0}, test::Bytes(16, 0)));
                TScopedFailure counting(1000);
                if (c.ShortMemory == TShortMemory::Refused) {
                    EXPECT_EQ(Refusal(c, source.Record), std::string(c.Name) + c.Message);
                    EXPECT_EQ(FailureInjection::Acquisitions(), 0);
                } else {
                    EXPECT_EQ(Refusal(c, source.Record),
                              std::string(c.Name) + ": Unexpected End of RLE Data");
                }
            }
            EXPECT_EQ(test::TLiveObjects(), before);
        }
}

}  // namespace
}  // namespace zv
