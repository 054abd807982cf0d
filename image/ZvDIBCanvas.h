// TZvDIBCanvas: a canvas that draws straight into the pixels of a TZvDIB, through a DIB section laid over
// the storage's own pixel memory. The DIB learns of the drawing once, when the canvas goes.
#pragma once

#include "image/ZvDIB.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/graphics/Canvas.h"

namespace zv {

class TZvDIBCanvas : public TCanvas {
  public:
    // Gives ADIB a private storage, selects its own palette and a DIB section over its pixels into a
    // memory device context. Raises EOutOfResources when either cannot be made, having released what was
    // made and notified ADIB.
    explicit TZvDIBCanvas(TZvDIB* ADIB);
    // Releases the device context and the DIB section, then notifies the DIB's change.
    ~TZvDIBCanvas() override;
    const char* ClassName() const override { return "TZvDIBCanvas"; }

  private:
    void ReleaseObjects();

    HDC FMemDC = nullptr;
    HBITMAP FDIBSection = nullptr;
    TZvDIB* FTargetDIB;
    HGDIOBJ FOldBitmap = nullptr;
    HPALETTE FOldPalette = nullptr;
    void* FBits = nullptr;
};

}  // namespace zv
