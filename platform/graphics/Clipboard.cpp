/*
 * Keeps data blocks by clipboard format and passes them between callers and a replaceable backend.
 * TClipboard counts nested opens in FOpenCount, and its own reads and writes open a bracket
 * through TOpenClipboard, so they work both alone and inside a caller's bracket. FEmptied records
 * whether the current bracket has already cleared the old contents, which lets several formats be
 * set side by side. The in-process backend owns the blocks in its map and frees each one it drops.
 */
#include "platform/graphics/Clipboard.h"

#include "platform/gdi/Gdi.h"
#include "platform/system/Exceptions.h"
#include "platform/system/GlobalMemory.h"

namespace zv {

// ---- TInProcessClipboardBackend

TInProcessClipboardBackend::~TInProcessClipboardBackend() {
    Clear();
}

HGLOBAL TInProcessClipboardBackend::GetData(WORD Format) {
    const auto found = FBlocks.find(Format);
    return found != FBlocks.end() ? found->second : nullptr;
}

void TInProcessClipboardBackend::SetData(WORD Format, HGLOBAL Data) {
    const auto found = FBlocks.find(Format);
    // Setting the same block again must stop here, since the replacement path below would free the
    // block the map still holds.
    if (found != FBlocks.end() && found->second == Data) return;  // already ours: nothing to free
    if (Data == nullptr) {
        if (found == FBlocks.end()) return;
        HGLOBAL old = found->second;
        FBlocks.erase(found);
        GlobalFree(old);
        return;
    }
    if (found == FBlocks.end()) {
        // If the insertion throws, the map has not taken Data and the caller still owns it.
        FBlocks.emplace(Format, Data);
        return;
    }
    HGLOBAL old = found->second;
    found->second = Data;
    GlobalFree(old);
}

void TInProcessClipboardBackend::Clear() {
    std::map<WORD, HGLOBAL> blocks;
    // The map is emptied before the blocks are freed, so it never refers to a freed block.
    blocks.swap(FBlocks);
    for (const auto& [format, block] : blocks)
        GlobalFree(block);
}

// ---- TClipboard

namespace {

// Holds the clipboard open for a scope.
class TOpenClipboard {
  public:
    explicit TOpenClipboard(TClipboard& Clipboard) : FClipboard(Clipboard) { FClipboard.Open(); }
    ~TOpenClipboard() { FClipboard.Close(); }
    TOpenClipboard(const TOpenClipboard&) = delete;
    TOpenClipboard& operator=(const TOpenClipboard&) = delete;

  private:
    TClipboard& FClipboard;
};

}  // namespace

TClipboard::TClipboard(std::unique_ptr<TClipboardBackend> Backend)
    : FBackend(Backend != nullptr ? std::move(Backend) : std::make_unique<TInProcessClipboardBackend>()) {}

TClipboard::~TClipboard() {
    if (FOpenCount > 0) {
        // However deep the nesting was, the backend was opened once, so a single Close balances
        // it.
        FOpenCount = 0;
        try {
            FBackend->Close();
        } catch (...) {
            // A destructor cannot report; the backend goes with the clipboard.
        }
    }
}

void TClipboard::Open() {
    if (FOpenCount == 0) {
        // The count rises only after the backend has opened; if that raises, the clipboard still
        // counts as closed.
        FBackend->Open();
        FEmptied = false;
    }
    ++FOpenCount;
}

void TClipboard::Close() {
    if (FOpenCount == 0) return;
    if (--FOpenCount > 0) return;
    // The count and the flag are settled before the backend is called, so an exception from its
    // Close leaves this object closed.
    FEmptied = false;
    FBackend->Close();
}

void TClipboard::Adding() {
    if (FEmptied) return;
    FBackend->Clear();
    // Set only after the backend has cleared, so a failed Clear is tried again by the next set.
    FEmptied = true;
}

HGLOBAL TClipboard::GetAsHandle(WORD Format) {
    TOpenClipboard open(*this);
    return FBackend->GetData(Format);
}

void TClipboard::SetAsHandle(WORD Format, HGLOBAL Data) {
    // The guard covers the block from before the clipboard is opened until the backend has
    // accepted it; an exception at any step in between leaves the guard to free it.
    TGlobalBlockGuard guard(Data);
    TOpenClipboard open(*this);
    Adding();
    FBackend->SetData(Format, Data);
    guard.Release();
}

// Asks the backend without opening a bracket, so a backend must be able to answer this while
// closed.
bool TClipboard::HasFormat(WORD Format) {
    return FBackend->HasFormat(Format);
}

void TClipboard::Clear() {
    TOpenClipboard open(*this);
    FBackend->Clear();
}

void TClipboard::Assign(TPersistent* Source) {
    TGraphic* graphic = dynamic_cast<TGraphic*>(Source);
    if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        graphic = picture->GetGraphic();
        // An empty picture is assigned as empty contents, not treated as an error.
        if (graphic == nullptr) {
            Clear();
            return;
        }
    }
    if (graphic == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    WORD format = 0;
    HGLOBAL data = nullptr;
    HPALETTE palette = nullptr;
    graphic->SaveToClipboardFormat(format, data, palette);
    if (palette != nullptr) DeleteObject(palette);
    SetAsHandle(format, data);
}

std::unique_ptr<TClipboardBackend> TClipboard::SetBackend(std::unique_ptr<TClipboardBackend> Backend) {
    // Swapping inside a bracket would send the closing call to a backend that was never opened.
    if (FOpenCount > 0) throw Exception("TClipboard.SetBackend: Clipboard is open");
    std::unique_ptr<TClipboardBackend> previous = std::move(FBackend);
    FBackend = Backend != nullptr ? std::move(Backend) : std::make_unique<TInProcessClipboardBackend>();
    return previous;
}

TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}

}  // namespace zv
