// The class library's canvas: drawing on a device context with a pen and a brush, and drawing graphics.
// The canvas does not own its device context; whoever sets Handle (or a descendant's CreateHandle) does.
// The pen and brush objects it makes are its own: it selects them into the device context when an
// operation needs them and takes them out again (and frees them) when the handle changes, when the pen or
// brush changes, and when the canvas goes.
#pragma once

#include "platform/gdi/DeviceContext.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Graphics.h"

namespace zv {

enum TPenStyle { psSolid = 0, psClear = 5 };
enum TBrushStyle { bsSolid = 0, bsClear = 1 };

class TPen : public TPersistent {
  public:
    const char* ClassName() const override { return "TPen"; }
    void Assign(TPersistent* Source) override;

    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    // At least 1.
    int GetWidth() const { return FWidth; }
    void SetWidth(int Value);
    TPenStyle GetStyle() const { return FStyle; }
    void SetStyle(TPenStyle Value);

    TNotifyEvent OnChange;

  private:
    void Changed();

    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
};

class TBrush : public TPersistent {
  public:
    const char* ClassName() const override { return "TBrush"; }
    void Assign(TPersistent* Source) override;

    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    TBrushStyle GetStyle() const { return FStyle; }
    void SetStyle(TBrushStyle Value);

    TNotifyEvent OnChange;

  private:
    void Changed();

    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

using TCopyMode = DWORD;
inline constexpr TCopyMode cmSrcCopy = SRCCOPY;
inline constexpr TCopyMode cmSrcPaint = SRCPAINT;
inline constexpr TCopyMode cmSrcAnd = SRCAND;
inline constexpr TCopyMode cmSrcInvert = SRCINVERT;
inline constexpr TCopyMode cmNotSrcCopy = NOTSRCCOPY;

enum TCanvasState : unsigned { csHandleValid = 1u << 0, csPenValid = 1u << 1, csBrushValid = 1u << 2 };
inline constexpr unsigned csAllValid = csHandleValid | csPenValid | csBrushValid;

inline constexpr const char* SNoCanvasHandle = "Canvas does not allow drawing";

class TCanvas : public TPersistent {
  public:
    TCanvas();
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    const char* ClassName() const override { return "TCanvas"; }

    // The device context; a canvas without one asks CreateHandle for it and raises EInvalidOperation
    // (SNoCanvasHandle) when none comes.
    HDC GetHandle();
    // Takes the canvas's pen and brush out of the old device context first.
    void SetHandle(HDC Value);
    bool HandleAllocated() const { return FHandle != nullptr; }

    // The raster operation Draw and StretchDraw pass on to the graphic; SRCCOPY at first.
    TCopyMode GetCopyMode() const { return FCopyMode; }
    void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
    TPen* GetPen() { return &FPen; }
    TBrush* GetBrush() { return &FBrush; }
    TPoint GetPenPos();
    // The pixels drawing may change.
    TRect GetClipRect();

    // The graphic draws itself into (X, Y, X + its width, Y + its height); an empty graphic draws nothing.
    void Draw(int X, int Y, TGraphic* Graphic);
    // Brings handle, pen and brush into a valid state, then notifies OnChanging, lets the graphic draw
    // itself into Rect and notifies OnChange.
    void StretchDraw(const TRect& Rect, TGraphic* Graphic);
    void FillRect(const TRect& Rect);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TRect& Rect) { Rectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }
    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    // -1 (CLR_INVALID) outside the clip rectangle or the surface.
    TColor GetPixels(int X, int Y);
    void SetPixels(int X, int Y, TColor Value);

    // Every drawing operation calls Changing before and Changed after it draws.
    virtual void Changing();
    virtual void Changed();

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

  protected:
    // Called when a handle is needed and there is none; a descendant sets one with SetHandle.
    virtual void CreateHandle() {}
    void RequiredState(unsigned State);

  private:
    void SelectPen();
    void SelectBrush();
    void DeselectPen();
    void DeselectBrush();

    HDC FHandle = nullptr;
    unsigned FState = 0;
    TCopyMode FCopyMode = cmSrcCopy;
    TPen FPen;
    TBrush FBrush;
    HPEN FPenHandle = nullptr;
    HBRUSH FBrushHandle = nullptr;
};

}  // namespace zv
