/*
 * Draws lines, filled shapes and graphics on a device context, making GDI pens and brushes only
 * when an operation needs them. Operations pass the state bits they need to RequiredState, which
 * obtains a handle and selects whatever FState shows as lacking. A change to the pen or brush
 * arrives through OnChange and merely deselects the old GDI object, so the next operation builds
 * one from the current settings. A set pen or brush bit implies a valid handle, because SetHandle
 * deselects both before it gives a handle up.
 */
#include "platform/graphics/Canvas.h"

#include <algorithm>

#include "platform/system/Exceptions.h"

namespace zv {

namespace {

constexpr const char* SOutOfResources = "Out of system resources";

}  // namespace

// ---- TPen

void TPen::Assign(TPersistent* Source) {
    auto* pen = dynamic_cast<TPen*>(Source);
    if (pen == nullptr) return TPersistent::Assign(Source);
    // The fields are copied directly instead of through the setters, so OnChange fires once for
    // the whole assignment, even when nothing differs.
    FColor = pen->FColor;
    FWidth = pen->FWidth;
    FStyle = pen->FStyle;
    Changed();
}

void TPen::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TPen::SetWidth(int Value) {
    // Clamping comes before the comparison: SetWidth(0) on a pen of width 1 becomes 1, counts as
    // no change and leaves the selected GDI pen alone.
    Value = std::max(Value, 1);
    if (Value == FWidth) return;
    FWidth = Value;
    Changed();
}

void TPen::SetStyle(TPenStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Changed();
}

void TPen::Changed() {
    if (OnChange) OnChange(this);
}

// ---- TBrush

void TBrush::Assign(TPersistent* Source) {
    auto* brush = dynamic_cast<TBrush*>(Source);
    if (brush == nullptr) return TPersistent::Assign(Source);
    FColor = brush->FColor;
    FStyle = brush->FStyle;
    Changed();
}

void TBrush::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TBrush::SetStyle(TBrushStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Changed();
}

void TBrush::Changed() {
    if (OnChange) OnChange(this);
}

// ---- TCanvas

TCanvas::TCanvas() {
    // The canvas depends on these two handlers: without them a new colour or style would not reach
    // the device context while the old GDI object stays selected.
    FPen.OnChange = [this](TObject*) { DeselectPen(); };
    FBrush.OnChange = [this](TObject*) { DeselectBrush(); };
}

TCanvas::~TCanvas() {
    SetHandle(nullptr);
}

HDC TCanvas::GetHandle() {
    RequiredState(csHandleValid);
    return FHandle;
}

void TCanvas::SetHandle(HDC Value) {
    if (Value == FHandle) return;
    if (FHandle != nullptr) {
        // Deselecting works on FHandle, so it must come before the new handle is stored.
        DeselectPen();
        DeselectBrush();
        FState &= ~csHandleValid;
    }
    FHandle = Value;
    if (FHandle != nullptr) FState |= csHandleValid;
}

void TCanvas::RequiredState(unsigned State) {
    // Only the missing bits remain: csAllValid (7) asked of a canvas with just a valid handle (1)
    // gives 6, the pen and the brush. The handle is dealt with first because both selections use
    // it.
    const unsigned needed = State & ~FState;
    if (needed == 0) return;
    if (needed & csHandleValid) {
        CreateHandle();
        if (FHandle == nullptr) throw EInvalidOperation(SNoCanvasHandle);
    }
    if (needed & csPenValid) SelectPen();
    if (needed & csBrushValid) SelectBrush();
}

void TCanvas::SelectPen() {
    const int style = FPen.GetStyle() == psClear ? PS_NULL : PS_SOLID;
    FPenHandle = CreatePen(style, FPen.GetWidth(), ColorToRGB(FPen.GetColor()));
    if (FPenHandle == nullptr) throw EOutOfResources(SOutOfResources);
    SelectObject(FHandle, FPenHandle);
    // The bit is set last, so a failed creation leaves the pen marked as missing and the next
    // operation tries again.
    FState |= csPenValid;
}

void TCanvas::SelectBrush() {
    FBrushHandle = FBrush.GetStyle() == bsClear ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                                : CreateSolidBrush(ColorToRGB(FBrush.GetColor()));
    if (FBrushHandle == nullptr) throw EOutOfResources(SOutOfResources);
    SelectObject(FHandle, FBrushHandle);
    FState |= csBrushValid;
}

void TCanvas::DeselectPen() {
    if ((FState & csPenValid) == 0) return;
    // GDI does not delete a pen that is still selected, so a stock pen takes its place first.
    SelectObject(FHandle, GetStockObject(BLACK_PEN));
    DeleteObject(FPenHandle);
    FPenHandle = nullptr;
    FState &= ~csPenValid;
}

void TCanvas::DeselectBrush() {
    if ((FState & csBrushValid) == 0) return;
    SelectObject(FHandle, GetStockObject(WHITE_BRUSH));
    DeleteObject(FBrushHandle);  // a stock brush stays
    FBrushHandle = nullptr;
    FState &= ~csBrushValid;
}

TPoint TCanvas::GetPenPos() {
    RequiredState(csHandleValid);
    return FHandle->PenPosition;
}

TRect TCanvas::GetClipRect() {
    RequiredState(csHandleValid);
    TRect rect{};
    GetClipBox(FHandle, &rect);
    return rect;
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
    // Returns before a handle is requested or a handler is called, so drawing nothing has no side
    // effects.
    if (Graphic == nullptr || Graphic->GetEmpty()) return;
    RequiredState(csHandleValid);
    Changing();
    Graphic->Draw(this, Rect(X, Y, X + Graphic->GetWidth(), Y + Graphic->GetHeight()));
    Changed();
}

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic) {
    if (Graphic == nullptr) return;
    RequiredState(csAllValid);
    Changing();
    Graphic->Draw(this, Rect);
    Changed();
}

void TCanvas::FillRect(const TRect& Rect) {
    // Changing runs before RequiredState because an OnChanging handler may alter the brush, which
    // deselects it; the brush is then rebuilt before FBrushHandle is used.
    Changing();
    RequiredState(csHandleValid | csBrushValid);
    // The qualifier is needed because the member of the same name hides the free function.
    zv::FillRect(FHandle, Rect, FBrushHandle);
    Changed();
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    Changing();
    RequiredState(csAllValid);
    zv::Rectangle(FHandle, X1, Y1, X2, Y2);
    Changed();
}

// Moves the current position without touching a pixel, so neither OnChanging nor OnChange is
// called.
void TCanvas::MoveTo(int X, int Y) {
    RequiredState(csHandleValid);
    MoveToEx(FHandle, X, Y, nullptr);
}

void TCanvas::LineTo(int X, int Y) {
    Changing();
    RequiredState(csAllValid);
    zv::LineTo(FHandle, X, Y);
    Changed();
}

TColor TCanvas::GetPixels(int X, int Y) {
    RequiredState(csHandleValid);
    return TColor(GetPixel(FHandle, X, Y));
}

void TCanvas::SetPixels(int X, int Y, TColor Value) {
    Changing();
    RequiredState(csHandleValid | csPenValid);
    SetPixel(FHandle, X, Y, ColorToRGB(Value));
    Changed();
}

void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

}  // namespace zv
