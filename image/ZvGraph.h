// TZvGraphic: a graphic that exchanges one clipboard format and can take its image from the clipboard.
#pragma once

#include "platform/graphics/Graphics.h"

namespace zv {

class TZvGraphic : public TGraphic {
  public:
    const char* ClassName() const override { return "TZvGraphic"; }
    // From the clipboard object: the data of GetClipboardFormat (and CF_PALETTE) go to
    // LoadFromClipboardFormat with the clipboard held open. Anything else as TPersistent.
    void Assign(TPersistent* Source) override;
    virtual WORD GetClipboardFormat() const = 0;
};

}  // namespace zv
