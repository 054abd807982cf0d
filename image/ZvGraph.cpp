#include "image/ZvGraph.h"

#include "platform/graphics/Clipboard.h"

namespace zv {

namespace {

// Keeps the clipboard open for the lifetime of the object.
class TClipboardOpen {
  public:
    explicit TClipboardOpen(TClipboard& Clipboard) : FClipboard(Clipboard) { FClipboard.Open(); }
    ~TClipboardOpen() { FClipboard.Close(); }
    TClipboardOpen(const TClipboardOpen&) = delete;
    TClipboardOpen& operator=(const TClipboardOpen&) = delete;

  private:
    TClipboard& FClipboard;
};

}  // namespace

void TZvGraphic::Assign(TPersistent* Source) {
    auto* clipboard = dynamic_cast<TClipboard*>(Source);
    if (clipboard == nullptr) return TPersistent::Assign(Source);
    TClipboardOpen open(*clipboard);
    const WORD format = GetClipboardFormat();
    HGLOBAL data = clipboard->GetAsHandle(format);
    // The clipboard carries blocks only; a palette that travels with the data would be a block as well,
    // and this graphic takes its colours from its own data.
    LoadFromClipboardFormat(format, data, nullptr);
}

}  // namespace zv
