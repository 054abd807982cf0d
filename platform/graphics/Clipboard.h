// The clipboard object: data blocks by clipboard format, reached inside a counted open/close bracket,
// over a backend that is either the system's clipboard (the window's) or an in-process one.
#pragma once

#include <map>
#include <memory>

#include "platform/graphics/Graphics.h"
#include "platform/system/WinTypes.h"

namespace zv {

// What a clipboard must offer. Blocks handed to SetData become the backend's: it frees them when they are
// replaced or cleared and when it is destroyed. Blocks it hands out stay its own.
class TClipboardBackend {
  public:
    virtual ~TClipboardBackend() = default;
    // The bracket around a series of calls; a backend that cannot take the clipboard raises.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // The block of Format, or nullptr. It stays valid until the format is replaced or cleared.
    virtual HGLOBAL GetData(WORD Format) = 0;
    // Makes Data the block of Format (nullptr removes the format). When it raises, Data is still the
    // caller's.
    virtual void SetData(WORD Format, HGLOBAL Data) = 0;
    virtual bool HasFormat(WORD Format) = 0;
    // Removes (and frees) every format.
    virtual void Clear() = 0;
};

// A clipboard of this process alone, for tests and the command line.
class TInProcessClipboardBackend : public TClipboardBackend {
  public:
    TInProcessClipboardBackend() = default;
    ~TInProcessClipboardBackend() override;
    TInProcessClipboardBackend(const TInProcessClipboardBackend&) = delete;
    TInProcessClipboardBackend& operator=(const TInProcessClipboardBackend&) = delete;

    void Open() override {}
    void Close() override {}
    HGLOBAL GetData(WORD Format) override;
    void SetData(WORD Format, HGLOBAL Data) override;
    bool HasFormat(WORD Format) override { return FBlocks.count(Format) != 0; }
    void Clear() override;

  private:
    std::map<WORD, HGLOBAL> FBlocks;
};

class TClipboard : public TPersistent {
  public:
    // Without a backend: an in-process one.
    explicit TClipboard(std::unique_ptr<TClipboardBackend> Backend = nullptr);
    ~TClipboard() override;
    TClipboard(const TClipboard&) = delete;
    TClipboard& operator=(const TClipboard&) = delete;
    const char* ClassName() const override { return "TClipboard"; }

    // Nested: only the outermost Open and Close reach the backend. A Close without an Open does nothing.
    void Open();
    void Close();
    int OpenCount() const { return FOpenCount; }

    // The data block of Format, or nullptr; the block stays the clipboard's.
    HGLOBAL GetAsHandle(WORD Format);
    // The clipboard takes Data, a block of the caller's own (also when this raises: it is then freed).
    // The first data set inside an outermost bracket (or outside any) first clears what the clipboard
    // held, so that the new data replace the old; further sets in the same bracket add formats beside it.
    void SetAsHandle(WORD Format, HGLOBAL Data);
    bool HasFormat(WORD Format);
    void Clear();

    // Puts a graphic (or a picture's graphic) on the clipboard in its own clipboard format. The clipboard
    // carries data blocks only: a palette the graphic hands over with its data is deleted.
    void Assign(TPersistent* Source) override;

    // Installs another backend (nullptr: a new in-process one) and returns the previous one. The
    // clipboard must be closed.
    std::unique_ptr<TClipboardBackend> SetBackend(std::unique_ptr<TClipboardBackend> Backend);
    TClipboardBackend& Backend() const { return *FBackend; }

  private:
    void Adding();

    std::unique_ptr<TClipboardBackend> FBackend;
    int FOpenCount = 0;
    bool FEmptied = false;
};

// The process's clipboard object, created with an in-process backend on first use.
TClipboard& Clipboard();

}  // namespace zv
