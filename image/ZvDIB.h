// TZvDIB: the graphic that holds an image in shared, reference-counted storage with copy on write.
// The members are defined by group:
//   ZvDIB.cpp              storage sharing, size, palette, assignment, streams, clipboard, registration
//   ZvDIB_Draw.cpp         Draw (directly or through a halftoned copy) and the exchange with TBitmap
//   ZvDIB_PixelFormat.cpp  GetPixelFormat, SetPixelFormat, MapToPalette and the progress reports
#pragma once

#include <functional>
#include <string>

#include "image/ZvGraph.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelFormat.h"
#include "image/storage/Transparency.h"
#include "platform/graphics/Colors.h"

namespace zv {

class TBitmap;

enum TZvHalfToneMode : std::uint8_t {
    zvhmNone = 0,        // the image's own palette; direct drawing
    zvhmHalfTone = 1,    // the shared halftone palette; drawing through a colour-halftoned copy
    zvhmHalfToneBW = 2,  // the shared black-and-white palette; drawing through a black-and-white copy
};

class TZvDIB : public TZvGraphic {
  public:
    // A 1 x 1 image of 8 bits with two black entries; PaletteModified set.
    TZvDIB();
    ~TZvDIB() override;
    TZvDIB(const TZvDIB&) = delete;
    TZvDIB& operator=(const TZvDIB&) = delete;

    static const TGraphicClassInfo ClassInfo;
    TGraphicClass GetClass() const override { return &ClassInfo; }
    const char* ClassName() const override { return "TZvDIB"; }

    // From nil (a new 1 x 1 image), from another TZvDIB (sharing its storage), else as TZvGraphic.
    void Assign(TPersistent* Source) override;
    // To another TZvDIB (sharing), else as TPersistent.
    void AssignTo(TPersistent* Dest) override;

    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    void SetWidth(int Value) override;
    int GetHeight() const override;
    void SetHeight(int Value) override;
    int GetBitCount() const;
    void SetBitCount(int Value);
    void SetPaletteSize(int Value);
    void SetColors(int Index, TColor Value);
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE Value) override;

    // Reads a bitmap, PNG or JPEG file, told apart by its first bytes.
    void LoadFromStream(TStream& Stream) override;
    // Writes the bitmap file.
    void SaveToStream(TStream& Stream) override;
    // Writes the image in Format; a run-length image is written expanded as PNG.
    void SaveToStream(TStream& Stream, TZvImageFormat Format);
    // Saves in the format the name asks for (ImageFormatForName): PNG for ".png", else the bitmap file.
    void SaveToFile(const std::string& FileName) override;
    void SaveToFile(const std::string& FileName, TZvImageFormat Format);
    // The format of the file the image was read from; a bitmap for an image made otherwise.
    TZvImageFormat GetFileFormat() const;

    // Which pixels were transparent in the file the image was read from; nullptr for none. Conversions
    // keep it; the mapping onto a palette gives these pixels its transparent index.
    const TZvTransparencyMask* GetTransparency() const;
    // The colour-table entry written as transparent in a PNG; -1 for none. Set by a mapping with a
    // transparent index and by the PNG reader; a new image has none.
    int GetTransparentIndex() const;
    // Raises EZvDIBPaletteIndexRange for a value outside -1 .. 255.
    void SetTransparentIndex(int Value);
    void LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette) override;
    void SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) override;
    WORD GetClipboardFormat() const override { return CF_DIB; }

    TZvPixelFormat GetPixelFormat() const;
    // Converts the image in place, with progress reports for the conversions that make a palette.
    void SetPixelFormat(TZvPixelFormat Value);
    // Maps the image onto the 256 colours of Palette, which become its colour table: each pixel the index
    // of the nearest colour, with or without error diffusion. Reports progress as SetPixelFormat does.
    void MapToPalette(const TZvPaletteColors& Palette, TZvDitherMode Dither);
    void MapToPalette(const TZvPaletteColors& Palette, const TZvMapOptions& Options);

    TZvReductionQuality GetReductionQuality() const { return FReductionQuality; }
    void SetReductionQuality(TZvReductionQuality Value) { FReductionQuality = Value; }
    TColor GetWhiteColor() const { return FWhiteColor; }
    void SetWhiteColor(TColor Value) { FWhiteColor = Value; }
    TZvHalfToneMode GetHalfToneMode() const { return FHalfToneMode; }
    void SetHalfToneMode(TZvHalfToneMode Value) { FHalfToneMode = Value; }

    // The storage; nil only after a storage could not be created.
    TZvInternalDIB* InternalDIB() const { return FInternalDIB; }
    // Drops this object's reference to its storage, freeing the storage with the last one.
    void ReleaseInternalDIB();
    // Gives this object a private copy of a shared storage.
    void UniqueDIB();
    // Moves the storage's palette-changed flag into PaletteModified.
    void UpdatePaletteModified();
    using TGraphic::Changed;

  private:
    void DrawDirect(TCanvas* ACanvas, const TRect& Rect);
    void DrawHalfTone(TCanvas* ACanvas, const TRect& Rect);
    void AssignBitmap(TBitmap* Source);
    void AssignToBitmap(TBitmap* Dest);
    void AdoptNewImage(std::int32_t Width, std::int32_t Height, std::int32_t BitCount,
                       std::int32_t PaletteSize);
    // Runs Convert with the progress reports of Steps steps under Message (none for 0 steps); the storage's
    // palette-changed flag is taken over, and the end reported, also when it fails.
    void ConvertWithProgress(std::int32_t Steps, const std::string& Message,
                             const std::function<void(const TProgressStep& Step)>& Convert);
    void InitProgress(std::int32_t Total, const std::string& Message);
    void StartProgress();
    void DIBProgressStep();
    void EndProgress();
    void ReportProgress(TProgressStage Stage, BYTE PercentDone, bool RedrawNow);

    TZvInternalDIB* FInternalDIB = nullptr;
    TZvReductionQuality FReductionQuality = zvrqLow;
    TColor FWhiteColor = clWhite;
    TZvHalfToneMode FHalfToneMode = zvhmNone;
    std::int32_t FProgressCount = 0;
    std::int32_t FProgressTotal = 0;
    std::string FProgressMessage;
};

// Sets a DIB's halftone mode for the lifetime of the object, and restores the previous one.
class TZvHalfToneModeScope {
  public:
    TZvHalfToneModeScope(TZvDIB& Dib, TZvHalfToneMode Mode) : FDib(Dib), FSaved(Dib.GetHalfToneMode()) {
        Dib.SetHalfToneMode(Mode);
    }
    ~TZvHalfToneModeScope() { FDib.SetHalfToneMode(FSaved); }
    TZvHalfToneModeScope(const TZvHalfToneModeScope&) = delete;
    TZvHalfToneModeScope& operator=(const TZvHalfToneModeScope&) = delete;

  private:
    TZvDIB& FDib;
    TZvHalfToneMode FSaved;
};

// The palettes shared by all images, made on first request and deleted at finalisation.
extern HPALETTE HalfTonePalette;
extern HPALETTE BWPalette;

// Registers TZvDIB with the picture for CF_DIB and the extension "dib". Finalisation deletes the shared
// palettes and removes the registration.
void InitializeZvDIB();
void FinalizeZvDIB();

}  // namespace zv
