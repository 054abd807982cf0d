// The class library's graphics family: persistent objects that can be assigned to each other, graphics
// that load, save, draw and notify, and the picture that holds one graphic of any registered class.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/system/Streams.h"
#include "platform/system/WinTypes.h"

namespace zv {

class TObject {
  public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
  public:
    const char* ClassName() const override { return "TPersistent"; }
    // Source's AssignTo with this object; nil raises EConvertError.
    virtual void Assign(TPersistent* Source);
    // Raises EConvertError: "<source class> を <destination class> に代入することはできません".
    virtual void AssignTo(TPersistent* Dest);

  protected:
    void AssignError(TPersistent* Source);
};

class TCanvas;
class TGraphic;

// The virtual constructor of a graphic class, and its name.
struct TGraphicClassInfo {
    const char* Name;
    std::unique_ptr<TGraphic> (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

enum TProgressStage { psStarting = 0, psRunning = 1, psEnding = 2 };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, BYTE PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

class TGraphic : public TPersistent {
  public:
    const char* ClassName() const override { return "TGraphic"; }
    virtual TGraphicClass GetClass() const = 0;

    // Draws the whole graphic into Rect of the canvas; TCanvas.Draw and StretchDraw call it.
    virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int GetWidth() const = 0;
    virtual void SetWidth(int Value) = 0;
    virtual int GetHeight() const = 0;
    virtual void SetHeight(int Value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual void SetTransparent(bool Value);

    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette) = 0;
    virtual void SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) = 0;

    // Through a file stream. Saving writes a temporary file beside the target and renames it over the
    // target only once the whole file is written; on failure the target is untouched. A graphic that
    // writes more than one format may choose it by the name.
    void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);

    bool GetModified() const { return FModified; }
    void SetModified(bool Value);
    bool GetPaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool Value) { FPaletteModified = Value; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

  protected:
    // Marks the graphic modified and calls OnChange.
    virtual void Changed(TObject* Sender);
    // Calls OnProgress, if set, with this graphic as the sender.
    void Progress(TObject* Sender, TProgressStage Stage, BYTE PercentDone, bool RedrawNow, const TRect& R,
                  const std::string& Msg);
    // Saves as SaveToFile does, the file's bytes written by Write instead of SaveToStream.
    static void SaveToFileWith(const std::string& FileName, const std::function<void(TStream&)>& Write);

  private:
    bool FModified = false;
    bool FPaletteModified = false;
    bool FTransparent = false;
};

// Holds one graphic (or none). Graphic classes register for file extensions and clipboard formats.
class TPicture : public TPersistent {
  public:
    TPicture() = default;
    ~TPicture() override;
    const char* ClassName() const override { return "TPicture"; }

    TGraphic* GetGraphic() const { return FGraphic.get(); }
    // A new graphic of Value's class, assigned from Value; nil empties the picture.
    void SetGraphic(TGraphic* Value);
    // From a picture or a graphic (as SetGraphic), nil empties; anything else as TPersistent.
    void Assign(TPersistent* Source) override;
    int GetWidth() const { return FGraphic ? FGraphic->GetWidth() : 0; }
    int GetHeight() const { return FGraphic ? FGraphic->GetHeight() : 0; }

    // A new graphic of the class registered for the file's extension, loaded from the file.
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    // A new graphic of the class registered for the clipboard format, loaded from the data.
    void LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette);

    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   TGraphicClass GraphicClass);
    static void RegisterClipboardFormat(WORD AFormat, TGraphicClass GraphicClass);
    // Removes the class from both lists.
    static void UnregisterGraphicClass(TGraphicClass GraphicClass);
    static TGraphicClass FileFormatClass(const std::string& Extension);
    static TGraphicClass ClipboardFormatClass(WORD AFormat);
    // "description (*.ext)|*.ext" entries of the registered file formats, joined with "|".
    static std::string GraphicFilter();

    TNotifyEvent OnChange;

  private:
    void Adopt(std::unique_ptr<TGraphic> Graphic);
    void GraphicChanged(TObject* Sender);

    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace zv
