// The clipboard object: its open/close bracket, who owns which block, and its backends.
#include "platform/graphics/Clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/Exceptions.h"
#include "platform/system/FailureInjection.h"
#include "platform/system/GlobalMemory.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::TLiveObjects;

// An in-process clipboard that writes down what reaches it and fails on request.
class TRecordingBackend : public TInProcessClipboardBackend {
  public:
    // Keeps a reference, so the log must outlive the backend.
    explicit TRecordingBackend(std::vector<std::string>& Log) : FLog(Log) {}
    void Open() override {
        // The entry is written before the failure is thrown, so the log shows attempts as well as
        // successes. The other calls do the same.
        FLog.push_back("open");
        if (FailOpen) throw Exception("cannot open");
    }
    void Close() override { FLog.push_back("close"); }
    HGLOBAL GetData(WORD Format) override {
        FLog.push_back("get " + std::to_string(Format));
        if (FailGet) throw Exception("cannot get");
        return TInProcessClipboardBackend::GetData(Format);
    }
    void SetData(WORD Format, HGLOBAL Data) override {
        FLog.push_back("set " + std::to_string(Format));
        // Thrown before the base class sees the block, so the block has not reached the store and
        // someone else must free it.
        if (FailSet) throw Exception("cannot set");
        TInProcessClipboardBackend::SetData(Format, Data);
    }
    void Clear() override {
        FLog.push_back("clear");
        TInProcessClipboardBackend::Clear();
    }
    bool FailOpen = false;
    bool FailGet = false;
    bool FailSet = false;

  private:
    std::vector<std::string>& FLog;
};

using Log = std::vector<std::string>;

// The order of the members matters. The log is built first because the backend refers to it, and
// the clipboard last because it takes the backend over. Destruction runs the other way, so the log
// is still there when the backend goes.
struct RecordingClipboard {
    Log log;
    // A borrowed pointer for switching failures on and off; the clipboard owns the object.
    TRecordingBackend* backend = new TRecordingBackend(log);
    TClipboard clipboard{std::unique_ptr<TClipboardBackend>(backend)};
};

// GHND gives a movable block filled with zeros. The caller owns it until it is handed to a
// clipboard.
HGLOBAL Block(std::size_t Bytes = 8) {
    return GlobalAlloc(GHND, Bytes);
}

// Follows the nesting count: it goes from 0 to 2 and back, and the backend hears only of the steps
// from 0 to 1 and from 1 to 0.
TEST(Clipboard, OnlyTheOutermostOpenAndCloseReachTheBackend) {
    RecordingClipboard r;
    r.clipboard.Close();  // not open: nothing happens
    r.clipboard.Open();
    r.clipboard.Open();
    EXPECT_EQ(r.clipboard.OpenCount(), 2);
    EXPECT_EQ(r.clipboard.GetAsHandle(CF_DIB), nullptr);
    r.clipboard.Close();
    // CF_DIB is format 8, hence "get 8". The first Close only took the count from 2 to 1, so no
    // "close" is logged yet.
    EXPECT_EQ(r.log, (Log{"open", "get 8"}));
    r.clipboard.Close();
    EXPECT_EQ(r.log, (Log{"open", "get 8", "close"}));
    EXPECT_EQ(r.clipboard.OpenCount(), 0);
    r.clipboard.GetAsHandle(CF_DIB);  // opens and closes by itself
    EXPECT_EQ(r.log, (Log{"open", "get 8", "close", "open", "get 8", "close"}));
}

TEST(Clipboard, TheClipboardOwnsWhatItIsGivenAndFreesItWhenReplacedOrCleared) {
    const TLiveObjects before;
    {
        TClipboard clipboard;
        HGLOBAL first = Block();
        clipboard.SetAsHandle(CF_DIB, first);
        EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first) << "handed out, still the clipboard's";
        // Asking twice gives the same handle, so a caller must not free what it gets.
        EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first);
        EXPECT_TRUE(clipboard.HasFormat(CF_DIB));
        EXPECT_FALSE(clipboard.HasFormat(CF_PALETTE));
        EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), nullptr);

        HGLOBAL second = Block();
        clipboard.SetAsHandle(CF_DIB, second);
        // GlobalSize gives 0 for a handle that is no longer valid, which is how the test sees that
        // the block was freed.
        EXPECT_EQ(GlobalSize(first), 0u) << "replaced and freed";
        // Only the second block is left.
        EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks + 1);

        clipboard.Clear();
        EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
        EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks);

        clipboard.SetAsHandle(CF_DIB, Block());  // freed with the clipboard
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(Clipboard, NewDataReplaceTheOldAndFormatsSetInOneBracketStandTogether) {
    const TLiveObjects before;
    RecordingClipboard r;
    r.clipboard.SetAsHandle(1, Block());
    r.clipboard.SetAsHandle(CF_DIB, Block());
    EXPECT_FALSE(r.clipboard.HasFormat(1)) << "a set outside a bracket replaces everything";

    // Inside the bracket the clipboard is cleared once, before the first set. The second set adds
    // to it, which is how several formats come to stand side by side.
    r.clipboard.Open();
    r.clipboard.SetAsHandle(CF_DIB, Block());
    r.clipboard.SetAsHandle(CF_PALETTE, Block());
    r.clipboard.Close();
    EXPECT_TRUE(r.clipboard.HasFormat(CF_DIB));
    EXPECT_TRUE(r.clipboard.HasFormat(CF_PALETTE));
    EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks + 2);
    // Three brackets with one "clear" each. The HasFormat calls made in between leave no entry, so
    // asking for a format neither opens the clipboard nor fetches data.
    EXPECT_EQ(r.log, (Log{"open", "clear", "set 1", "close", "open", "clear", "set 8", "close", "open",
                          "clear", "set 8", "set 9", "close"}));

    r.clipboard.SetAsHandle(CF_PALETTE, nullptr);  // removes the format (after clearing the rest)
    EXPECT_FALSE(r.clipboard.HasFormat(CF_PALETTE));
    // The CF_DIB block has gone as well, because this set stands outside a bracket and so clears
    // first.
    EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks);
}

// Fails set, get and open in turn. After each the open count must be back at 0, or later calls
// would take the clipboard for open already.
TEST(Clipboard, FailuresLeaveTheClipboardClosedAndNoBlockBehind) {
    const TLiveObjects before;
    RecordingClipboard r;
    r.clipboard.SetAsHandle(CF_DIB, Block());

    r.backend->FailSet = true;
    // The old CF_DIB block was cleared before the backend refused the new one, so neither block is
    // left afterwards.
    EXPECT_THROW(r.clipboard.SetAsHandle(CF_PALETTE, Block()), Exception);
    EXPECT_EQ(r.clipboard.OpenCount(), 0);
    EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks) << "the refused block is freed, the clipboard cleared";
    r.backend->FailSet = false;

    r.backend->FailGet = true;
    EXPECT_THROW(r.clipboard.GetAsHandle(CF_DIB), Exception);
    EXPECT_EQ(r.clipboard.OpenCount(), 0);
    // A failed read must still end the bracket it opened.
    EXPECT_EQ(r.log.back(), "close");
    r.backend->FailGet = false;

    r.backend->FailOpen = true;
    r.log.clear();
    EXPECT_THROW(r.clipboard.SetAsHandle(CF_DIB, Block()), Exception);
    EXPECT_EQ(r.clipboard.OpenCount(), 0);
    EXPECT_EQ(r.log, (Log{"open"})) << "never opened, so never closed";
    // The clipboard still exists here, but it holds no block and so adds nothing to the counts.
    EXPECT_EQ(TLiveObjects(), before);
}

// A graphic that puts one block (and perhaps a palette) on the clipboard, or fails to.
class TClipGraphic : public TGraphic {
  public:
    TGraphicClass GetClass() const override { return nullptr; }
    void Draw(TCanvas*, const TRect&) override {}
    bool GetEmpty() const override { return false; }
    int GetWidth() const override { return 1; }
    void SetWidth(int) override {}
    int GetHeight() const override { return 1; }
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) override {}
    void SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) override {
        // Thrown before any of the output arguments is set, so the caller has nothing to free.
        if (Fail) throw EOutOfMemory("no block");
        AFormat = CF_DIB;
        // The unusual size of 3 bytes lets the test recognise this block by GlobalSize.
        AData = GlobalAlloc(GHND, 3);
        const PALETTEENTRY entry{1, 2, 3, 0};
        // The palette passes to the caller, which has to free it even if it has no use for it.
        APalette = WithPalette ? CreatePalette(&entry, 1) : nullptr;
    }
    bool Fail = false;
    bool WithPalette = false;
};

TEST(Clipboard, AssigningAGraphicPutsItsBlockOnTheClipboard) {
    const TLiveObjects before;
    {
        TClipboard clipboard;
        TClipGraphic graphic;
        graphic.WithPalette = true;
        clipboard.Assign(&graphic);
        EXPECT_EQ(GlobalSize(clipboard.GetAsHandle(CF_DIB)), 3u);
        // The clipboard is still alive at this point, so the palette must have been freed during
        // Assign and not at the end.
        EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects) << "the palette is not carried";

        HGLOBAL held = clipboard.GetAsHandle(CF_DIB);
        graphic.Fail = true;
        EXPECT_THROW(clipboard.Assign(&graphic), EOutOfMemory);
        // The graphic is asked for its block before the old contents are cleared; in the other
        // order a failure would lose them.
        EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), held) << "a failed copy leaves the clipboard as it was";

        TClipboard other;
        // A source that is not a graphic, here another clipboard, is refused just like a null one.
        EXPECT_THROW(clipboard.Assign(&other), EConvertError);
        EXPECT_THROW(clipboard.Assign(nullptr), EConvertError);
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(Clipboard, AnotherBackendCanBeInstalledWhileTheClipboardIsClosed) {
    const TLiveObjects before;
    TClipboard& clipboard = Clipboard();
    EXPECT_EQ(&clipboard, &Clipboard()) << "one clipboard per process";
    EXPECT_STREQ(clipboard.ClassName(), "TClipboard");
    Log log;
    // The earlier backend comes back with its ownership and is kept so it can be put back at the
    // end.
    std::unique_ptr<TClipboardBackend> previous =
        clipboard.SetBackend(std::make_unique<TRecordingBackend>(log));
    ASSERT_NE(previous, nullptr);
    clipboard.SetAsHandle(CF_DIB, Block());
    EXPECT_EQ(log, (Log{"open", "clear", "set 8", "close"}));

    clipboard.Open();
    // Refused while a bracket is open, since the Close that follows would otherwise reach a
    // backend that was never opened.
    EXPECT_THROW(clipboard.SetBackend(nullptr), Exception);
    clipboard.Close();

    // The process-wide clipboard outlives this test, while the recording backend writes to a local
    // log. It therefore has to be taken out before the test returns.
    clipboard.SetBackend(std::move(previous));  // frees the recording backend and its block
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
    EXPECT_EQ(TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
