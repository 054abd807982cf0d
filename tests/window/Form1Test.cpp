/*
 * Drives the whole form, from its captions and menus to Load and Paste, without a user or the
 * desktop's clipboard. TScriptedForm supplies the dialog answers and collects the errors, while
 * TScriptedClipboard puts a counting backend under the process's clipboard. Most images are built
 * from a function of x and y that gives a pixel's palette index, and the same function then checks
 * the pixels in the window. Several tests also take a snapshot of the live objects before a
 * command and compare it afterwards, so an object that stays behind is noticed.
 */
#include "app/window/Form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/Image.h"
#include "app/window/ViewMenu.h"
#include "image/ZvDIB.h"
#include "image/convert/ColorMetrics.h"
#include "image/convert/DitherModes.h"
#include "platform/graphics/Clipboard.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/LiveObjects.h"
#include "tests/window/ScriptedForm.h"
#include "tests/window/WindowFixtures.h"

namespace zv {
namespace {

using test::Bytes;
using test::TempPath;
using test::TScriptedForm;

// A clipboard backend that counts what the commands do with it.
class TCountingBackend : public TInProcessClipboardBackend {
  public:
    // Open and Close do no more than count and don't call the base class, so equal totals show
    // that an opened clipboard was closed again.
    void Open() override { ++Opens; }
    void Close() override { ++Closes; }
    HGLOBAL GetData(WORD Format) override {
        ++Reads;
        return TInProcessClipboardBackend::GetData(Format);
    }
    int Opens = 0, Closes = 0, Reads = 0;
};

// Installs a counting backend on the process's clipboard for a test.
struct TScriptedClipboard {
    TScriptedClipboard() {
        auto backend = std::make_unique<TCountingBackend>();
        // The raw pointer is taken before the move, which leaves backend empty. The clipboard owns
        // the object from then on, and Backend is there to read its counters while it stays
        // installed.
        Backend = backend.get();
        Clipboard().SetBackend(std::move(backend));
    }
    // Runs even when a failed ASSERT leaves the test early, so the next test does not meet this
    // backend.
    ~TScriptedClipboard() { Clipboard().SetBackend(nullptr); }
    TCountingBackend* Backend;
};

// Steps by 3 to the right and by 5 downwards and wraps at 256, so neighbouring pixels differ and a
// shift or a swap of the axes shows. The last pixel of a 600 x 450 image, (599, 449), has 1797 +
// 2245 = 4042, which leaves index 202.
int Diagonal(int x, int y) {
    return (3 * x + 5 * y) % 256;
}

TEST(Form1, HasTheCaptionSizeFontAndMenuOfTheForm) {
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("JHQScreen Capture"));
    EXPECT_EQ(form.size(), QSize(400, 300));
    EXPECT_FALSE(form.testAttribute(Qt::WA_Moved)) << "the window system chooses the position";

    EXPECT_EQ(form.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_EQ(form.font().pixelSize(), 12);
    // The font the form asks for need not be installed. QFontInfo reports the face that is really
    // used, and it has to be one of these Japanese ones for the captions to be drawn.
    const QStringList gothics = {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic", "TakaoPGothic"};
    EXPECT_TRUE(gothics.contains(QFontInfo(form.font()).family()))
        << "the captions are drawn with " << QFontInfo(form.font()).family().toStdString();
    EXPECT_TRUE(gothics.contains(QFontInfo(form.menuBar()->font()).family()));

    ASSERT_EQ(form.menuBar()->actions(), (QList<QAction*>{form.load1, form.N1, form.options1,
                                                          form.View->View1->menuAction(), form.Help1}));
    EXPECT_EQ(form.load1->text(), QStringLiteral("ロード（&L）"));
    EXPECT_EQ(form.N1->text(), QStringLiteral("ペースト（&P）"));
    EXPECT_EQ(form.load1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(form.N1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    // Without a menu of their own, these two entries run their command straight from the menu bar.
    EXPECT_EQ(form.load1->menu(), nullptr);
    EXPECT_EQ(form.N1->menu(), nullptr);

    EXPECT_EQ(form.Image1->pos(), QPoint(0, 0));
    EXPECT_EQ(form.Image1->size(), QSize(1, 1));
}

TEST(Form1, TheDialogsCarryTheFormsFiltersAndDefaultExtension) {
    TForm1 form;
    const struct {
        const TFileDialog& dialog;
        TFileDialog::TKind kind;
        const char* filter;
        const char* defaultExt;
    } cases[] = {
        {form.OpenPictureDialog1, TFileDialog::Open,
         "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|画像ﾌｧｲﾙ|*.bmp;*.dib;*.png;*.jpg;*.jpeg;*.jpe;*.jfif|PNG|*.png|"
         "JPEG|*.jpg;*.jpeg;*.jpe;*.jfif",
         ""},
        {form.OpenDialog1, TFileDialog::Open,
         "パレット(*.pal)|*.pal|GIMP パレット (*.gpl)|*.gpl|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
         "Photoshop カラーテーブル (*.act)|*.act|paint.net パレット (*.txt)|*.txt|HEX パレット (*.hex)|*.hex|"
         "すべてのﾌｧｲﾙ (*)|*",
         "*.pal"},
        {form.SavePictureDialog1, TFileDialog::Save, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|PNG|*.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(c.dialog.Kind, c.kind);
        EXPECT_EQ(c.dialog.Filter, c.filter);
        EXPECT_EQ(c.dialog.DefaultExt, c.defaultExt);
    }
}

TEST(Form1, CtrlVRunsPaste) {
    TScriptedForm f;
    f.Form.show();
    QApplication::setActiveWindow(&f.Form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Form));
    // No image is put on the clipboard: Paste asks for the palette first, and without scripted
    // answers it ends there.
    QTest::keyClick(&f.Form, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(f.Asked.size(), 1u);
    EXPECT_EQ(f.Asked[0], &f.Form.OpenDialog1);
}

TEST(Form1, CancelAtAnyDialogEndsTheCommandWithNothingChanged) {
    const std::string source = TempPath("zv_cancel_in.bmp");
    test::WriteFile(source, test::EightBitImage(4, 2, Diagonal).Build());
    const std::string palette = test::WritePaletteFile("zv_cancel.pal");
    const std::string output = TempPath("zv_cancel_out.bmp");

    // The cancel is the last answer in every row, so dialogs equals the number of answers: a
    // command must ask nothing more once it is cancelled.
    struct Case {
        const char* name;
        bool paste;
        std::deque<std::optional<std::string>> answers;
        int dialogs;  // how many dialogs the command shows
    } cases[] = {
        {"Load: bitmap dialog", false, {std::nullopt}, 1},
        {"Load: palette dialog", false, {source, std::nullopt}, 2},
        {"Load: output dialog", false, {source, palette, std::nullopt}, 3},
        {"Paste: palette dialog", true, {std::nullopt}, 1},
        {"Paste: output dialog", true, {palette, std::nullopt}, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedClipboard clipboard;
        Clipboard().SetAsHandle(CF_DIB, test::NewBlock(test::WithoutFileHeader(test::ReadFile(source))));
        // Putting the image on the clipboard may have counted as well, so these counters start
        // again from zero here.
        clipboard.Backend->Opens = clipboard.Backend->Reads = 0;
        ::unlink(output.c_str());
        TScriptedForm f;
        f.Answers = c.answers;
        // Taken once the form and the clipboard exist, so the comparison at the end covers what
        // the command alone left behind.
        const test::TLiveObjects before;

        c.paste ? f.Form.N1Click() : f.Form.load1Click();

        const std::vector<const TFileDialog*> load = {&f.Form.OpenPictureDialog1, &f.Form.OpenDialog1,
                                                      &f.Form.SavePictureDialog1};
        const std::vector<const TFileDialog*> paste = {&f.Form.OpenDialog1, &f.Form.SavePictureDialog1};
        const std::vector<const TFileDialog*>& order = c.paste ? paste : load;
        // A cancelled command has shown the first part of its full sequence, for example two of
        // Load's three dialogs when the palette is cancelled.
        EXPECT_EQ(f.Asked, std::vector<const TFileDialog*>(order.begin(), order.begin() + c.dialogs));
        EXPECT_EQ(f.Shown(), nullptr);
        EXPECT_EQ(f.Form.Image1->size(), QSize(1, 1));
        EXPECT_FALSE(test::FileExists(output));
        EXPECT_TRUE(f.Errors.empty());
        EXPECT_EQ(clipboard.Backend->Opens, 0) << "the clipboard is not touched";
        EXPECT_EQ(clipboard.Backend->Reads, 0);
        EXPECT_EQ(test::TLiveObjects(), before);
    }
}

TEST(Form1, LoadShowsTheRecolouredImageAtNaturalSizeAndSavesIt) {
    // A width of 37 is not a multiple of 4, so the rows in the file carry 3 padding bytes each,
    // and a mistake in the row length would slant the picture.
    const int width = 37, height = 21;
    const test::TBmpBuilder image = test::EightBitImage(width, height, Diagonal);
    const std::string source = TempPath("zv_load_in.bmp");
    test::WriteFile(source, image.Build());
    const std::string output = TempPath("zv_load_out.bmp");
    ::unlink(output.c_str());

    TScriptedForm f;
    f.Answers = {source, test::WritePaletteFile("zv_load.pal"), output};
    f.Form.load1Click();

    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Asked, (std::vector<const TFileDialog*>{&f.Form.OpenPictureDialog1, &f.Form.OpenDialog1,
                                                        &f.Form.SavePictureDialog1}));
    ASSERT_NE(f.Shown(), nullptr);
    EXPECT_EQ(f.Form.Image1->geometry(), QRect(0, 0, width, height));
    const QImage shown = f.Grab();
    EXPECT_EQ(test::FirstWrongPixel(shown, f.ImageOrigin(), width, height, Diagonal), "");
    // Nothing of the image shows beyond its natural size.
    EXPECT_NE(shown.pixelColor(f.ImageOrigin() + QPoint(width, 0)), test::PaletteColor(Diagonal(width, 0)));

    // The saved file is the source with the palette file's colour table; the pixels keep their indices.
    test::TBmpBuilder saved = image;
    saved.ClrUsed = 256;
    saved.ColorTable.clear();
    for (int i = 0; i < 256; ++i) {
        const QColor c = test::PaletteColor(i);
        saved.ColorTable.insert(saved.ColorTable.end(), {BYTE(c.blue()), BYTE(c.green()), BYTE(c.red()), 0});
    }
    EXPECT_EQ(test::ReadFile(output), saved.Build());
}

TEST(Form1, AFailedLoadShowsTheMessageAndKeepsThePreviousImage) {
    const std::string first = TempPath("zv_keep_first.bmp");
    test::WriteFile(first, test::EightBitImage(5, 4, Diagonal).Build());
    const std::string second = TempPath("zv_keep_second.bmp");
    test::WriteFile(second, test::EightBitImage(9, 9, [](int, int) { return 7; }).Build());
    const std::string output = TempPath("zv_keep_out.bmp");

    TScriptedForm f;
    f.Answers = {first, test::WritePaletteFile("zv_keep.pal"), output};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    TGraphic* previous = f.Shown();
    EXPECT_EQ(f.WrongPixel(5, 4, Diagonal), "");  // painting makes the image's palette, which it keeps
    ::unlink(output.c_str());
    // The snapshot comes after the first painting. Taken earlier, it would lack the palette that
    // painting creates, and the comparison below would differ although the failed command had left
    // nothing.
    const test::TLiveObjects before;

    f.Answers = {second, test::WritePaletteFile("zv_keep_bad.pal", 200), output};
    f.Form.load1Click();

    ASSERT_EQ(f.Errors.size(), 1u);
    EXPECT_EQ(f.Errors[0].Title, QApplication::applicationName().toStdString());
    EXPECT_EQ(f.Errors[0].Message, "入力値が数値ではありません");
    // The same pointer shows that the old image was left in place, not replaced by an equal one.
    EXPECT_EQ(f.Shown(), previous);
    EXPECT_EQ(f.Form.Image1->size(), QSize(5, 4));
    EXPECT_EQ(f.WrongPixel(5, 4, Diagonal), "");
    EXPECT_FALSE(test::FileExists(output));
    EXPECT_EQ(test::TLiveObjects(), before);

    // The program goes on: the next command works.
    f.Answers = {second, test::WritePaletteFile("zv_keep.pal"), output};
    f.Form.load1Click();
    EXPECT_EQ(f.Errors.size(), 1u);
    EXPECT_EQ(f.Form.Image1->size(), QSize(9, 9));
}

TEST(Form1, AnAcquisitionThatFailsKeepsThePreviousImageAndLeaksNothing) {
    const std::string first = TempPath("zv_acquire_first.bmp");
    test::WriteFile(first, test::EightBitImage(5, 4, Diagonal).Build());
    const std::string second = TempPath("zv_acquire_second.bmp");
    test::WriteFile(second, test::EightBitImage(9, 9, [](int, int) { return 7; }).Build());
    const std::string palette = test::WritePaletteFile("zv_acquire.pal");
    const std::string output = TempPath("zv_acquire_out.bmp");
    TScriptedForm f;
    f.Answers = {first, palette, output};
    f.Form.load1Click();
    // WrongPixel paints the form, so the palette of the first image exists before the snapshots
    // are taken.
    ASSERT_EQ(f.WrongPixel(5, 4, Diagonal), "");
    TGraphic* previous = f.Shown();

    int failures = 0;
    // Pass n makes the n-th acquisition inside Load fail. If Load made 5, passes 1 to 5 would fail
    // at one place after another, and pass 6 would run through without the failure firing and end
    // the loop with the second image shown. The number of acquisitions thus need not be known
    // here.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ::unlink(output.c_str());
        f.Errors.clear();
        const test::TLiveObjects before;
        f.Answers = {second, palette, output};
        {
            const TScopedFailure failure(n);
            f.Form.load1Click();
            if (!FailureInjection::Fired()) break;
        }
        ++failures;
        ASSERT_EQ(f.Errors.size(), 1u);
        EXPECT_EQ(f.Shown(), previous);
        EXPECT_EQ(f.WrongPixel(5, 4, Diagonal), "");
        EXPECT_FALSE(test::FileExists(output));
        EXPECT_EQ(test::TLiveObjects(), before);
    }
    // Guards against a loop that ended at once because no failure ever fired.
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(f.Errors.empty());
    EXPECT_EQ(f.Form.Image1->size(), QSize(9, 9));
}

TEST(Form1, ScrollBarsAppearOnlyForAnImageLargerThanTheClientArea) {
    const struct {
        const char* name;
        int width, height;
        bool horizontal, vertical;
    } cases[] = {
        {"small", 40, 30, false, false},
        {"wide", 600, 30, true, false},
        {"tall", 40, 450, false, true},
        {"large", 600, 450, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = TempPath("zv_scroll.bmp");
        test::WriteFile(source, test::EightBitImage(c.width, c.height, Diagonal).Build());
        TScriptedForm f;
        f.Answers = {source, test::WritePaletteFile("zv_scroll.pal"), TempPath("zv_scroll_out.bmp")};
        f.Form.show();
        f.Form.load1Click();
        ASSERT_TRUE(f.Errors.empty());
        f.Form.resize(400, 300);  // the form's first size; a new image sizes the window to it
        QApplication::processEvents();

        QScrollBar* h = f.Form.ScrollBox->horizontalScrollBar();
        QScrollBar* v = f.Form.ScrollBox->verticalScrollBar();
        EXPECT_EQ(h->isVisible(), c.horizontal);
        EXPECT_EQ(v->isVisible(), c.vertical);
        const QSize client = f.Form.ScrollBox->viewport()->size();
        // A bar moves over the part of the image that does not fit, or over nothing when it fits.
        // The client area is smaller than 400 x 300 because the menu bar takes part of the window,
        // hence the viewport's own size.
        EXPECT_EQ(h->maximum(), std::max(0, c.width - client.width()));
        EXPECT_EQ(v->maximum(), std::max(0, c.height - client.height()));

        // Scrolled to the far corner, the window shows the image's last pixels.
        h->setValue(h->maximum());
        v->setValue(v->maximum());
        const QImage shown = f.Grab();
        // The last visible pixel, in the form's coordinates: the viewport's corner when the image
        // is larger, otherwise the image's own corner. The 40 x 30 image ends at (39, 29) of the
        // viewport; the 600 x 450 one fills it in both directions.
        const QPoint corner =
            f.Form.ScrollBox->viewport()->mapTo(&f.Form, QPoint(0, 0)) +
            QPoint(std::min(client.width(), c.width) - 1, std::min(client.height(), c.height) - 1);
        EXPECT_EQ(shown.pixelColor(corner), test::PaletteColor(Diagonal(c.width - 1, c.height - 1)));
    }
}

TEST(Form1, PasteRecoloursTheClipboardImage) {
    const int width = 6, height = 3;
    const test::TBmpBuilder image = test::EightBitImage(width, height, Diagonal);
    const std::string output = TempPath("zv_paste_out.bmp");
    ::unlink(output.c_str());
    TScriptedClipboard clipboard;
    Clipboard().SetAsHandle(CF_DIB, test::NewBlock(test::WithoutFileHeader(image.Build())));

    TScriptedForm f;
    f.Answers = {test::WritePaletteFile("zv_paste.pal"), output};
    f.Form.N1Click();

    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Asked, (std::vector<const TFileDialog*>{&f.Form.OpenDialog1, &f.Form.SavePictureDialog1}));
    EXPECT_EQ(clipboard.Backend->Reads, 1);
    EXPECT_EQ(Clipboard().OpenCount(), 0);
    EXPECT_EQ(clipboard.Backend->Opens, clipboard.Backend->Closes);
    EXPECT_EQ(f.Form.Image1->size(), QSize(width, height));
    EXPECT_EQ(f.WrongPixel(width, height, Diagonal), "");
    const Bytes saved = test::ReadFile(output);
    // The 14-byte file header and the 40-byte info header make 54, and the table of 256 colours
    // takes 1024; what follows is pixel data. It must equal the clipboard's, because recolouring
    // replaces the table and leaves the indices alone.
    ASSERT_GT(saved.size(), 54u + 1024u);
    EXPECT_EQ(Bytes(saved.begin() + 54 + 1024, saved.end()), image.Pixels);
}

TEST(Form1, PasteFromAnEmptyClipboardShowsTheMessageAndClosesTheClipboard) {
    const std::string output = TempPath("zv_paste_empty_out.bmp");
    ::unlink(output.c_str());
    TScriptedClipboard clipboard;
    TScriptedForm f;
    const test::TLiveObjects before;
    f.Answers = {test::WritePaletteFile("zv_paste_empty.pal"), output};
    f.Form.N1Click();

    ASSERT_EQ(f.Errors.size(), 1u);
    EXPECT_EQ(f.Errors[0].Title, QApplication::applicationName().toStdString());
    EXPECT_EQ(f.Errors[0].Message, "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data");
    EXPECT_EQ(clipboard.Backend->Reads, 1);
    EXPECT_EQ(clipboard.Backend->Opens, 1);
    // The failed read has to leave by way of closing the clipboard; otherwise it would stay open
    // for the following commands.
    EXPECT_EQ(clipboard.Backend->Closes, 1);
    EXPECT_EQ(Clipboard().OpenCount(), 0);
    EXPECT_EQ(f.Shown(), nullptr);
    EXPECT_FALSE(test::FileExists(output));
    EXPECT_EQ(test::TLiveObjects(), before);
}

// The items of the オプション menu, as the menu bar holds them.
QList<QAction*> OptionItems(TForm1& Form) {
    const QList<QAction*> top = Form.menuBar()->actions();
    // The options menu is the third entry of the menu bar. Returning an empty list instead of
    // using a bad index lets a comparison in the caller fail when the menu is not there.
    if (top.size() < 3 || top[2]->menu() == nullptr) return {};
    return top[2]->menu()->actions();
}

TEST(Form1, TheOptionsMenuHoldsMappingAndTheDitherAndMetricSubmenusOnlyWhileMapping) {
    TForm1 form;
    EXPECT_EQ(form.options1->text(), QStringLiteral("オプション（&O）"));
    const QList<QAction*> items = OptionItems(form);
    ASSERT_EQ(items,
              (QList<QAction*>{form.MapColors1, form.Dither1, form.ColorMetric1, form.SixBitPalette1}));
    EXPECT_EQ(items[0]->text(), QStringLiteral("パレットの色に合わせる（&M）"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("ディザ（&D）"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("色の距離（&C）"));
    EXPECT_EQ(items[3]->text(), QStringLiteral("6ビットのパレット（&6）"));
    EXPECT_TRUE(items[3]->isEnabled());
    EXPECT_TRUE(items[3]->isCheckable());
    EXPECT_FALSE(items[3]->isChecked());
    EXPECT_TRUE(items[0]->isCheckable());
    EXPECT_FALSE(items[0]->isChecked());
    // Each submenu holds its table's rows in order, the first checked, one at a time.
    auto expectRows = [](QAction* Submenu, const auto& Rows) {
        ASSERT_NE(Submenu->menu(), nullptr);
        const QList<QAction*> choices = Submenu->menu()->actions();
        ASSERT_EQ(choices.size(), qsizetype(Rows.size()));
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            EXPECT_EQ(choices[qsizetype(i)]->text(), QString::fromUtf8(Rows[i].Caption));
            EXPECT_EQ(choices[qsizetype(i)]->isChecked(), i == 0);
        }
        choices.back()->trigger();
        EXPECT_FALSE(choices[0]->isChecked());
        EXPECT_TRUE(choices.back()->isChecked());
    };
    expectRows(items[1], DitherModes());
    expectRows(items[2], ColorMetrics());
    EXPECT_EQ(QString::fromUtf8(DitherModes()[0].Caption), QStringLiteral("なし（&N）"));
    EXPECT_EQ(QString::fromUtf8(ColorMetrics()[0].Caption), QStringLiteral("RGB（&R）"));
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_FALSE(items[2]->isEnabled());
    items[0]->trigger();
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isEnabled());
    EXPECT_TRUE(items[2]->isEnabled());
    items[0]->trigger();
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_FALSE(items[2]->isEnabled());
}

TEST(Form1, APaletteThatIsRefusedShowsItsMessageAndTheSixBitOptionScalesARawPalette) {
    const std::string source = TempPath("zv_kinds_in.bmp");
    test::WriteFile(source, test::EightBitImage(4, 2, Diagonal).Build());
    const std::string output = TempPath("zv_kinds_out.bmp");
    const std::string empty = TempPath("zv_kinds_empty.pal"), zeros = TempPath("zv_kinds_zeros.pal");
    test::WriteFile(empty, {});
    test::WriteFile(zeros, Bytes(1000, 0));
    TScriptedForm f;
    for (const auto& [palette, message] :
         {std::pair{empty, "ﾊﾟﾚｯﾄに色がありません"}, std::pair{zeros, "ﾊﾟﾚｯﾄﾌｧｲﾙではありません"}}) {
        ::unlink(output.c_str());
        f.Errors.clear();
        f.Answers = {source, palette, output};
        f.Form.load1Click();
        ASSERT_EQ(f.Errors.size(), 1u);
        EXPECT_EQ(f.Errors[0].Message, message);
        EXPECT_FALSE(test::FileExists(output));
    }

    // 256 triples of values up to 63: entry 0 is (63, 32, 1).
    Bytes raw(768, 0);
    raw[0] = 63, raw[1] = 32, raw[2] = 1;
    const std::string vga = TempPath("zv_kinds_vga.pal");
    test::WriteFile(vga, raw);
    // The same raw file is loaded twice. Without the option the values are stored as they are;
    // with it the range 0 to 63 is stretched to 0 to 255, so 63 becomes 255, 32 becomes 130 and 1
    // becomes 4.
    for (const bool sixBit : {false, true}) {
        f.Errors.clear();
        f.Form.SixBitPalette1->setChecked(sixBit);
        f.Answers = {source, vga, output};
        f.Form.load1Click();
        ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
        const Bytes saved = test::ReadFile(output);
        // The first colour entry fills bytes 54 to 57, so the file has to hold at least 58.
        ASSERT_GE(saved.size(), 58u);
        EXPECT_EQ(Bytes(saved.begin() + 54, saved.begin() + 57),
                  sixBit ? (Bytes{4, 130, 255}) : (Bytes{1, 32, 63}));  // blue, green, red
    }
}

// A 24-bit bitmap file of W x H with varied colours, bottom-up, and the colour of its pixel (x, y) counted
// from the top.
test::TBmpBuilder TrueColourImage(int Width, int Height) {
    test::TBmpBuilder b;
    b.BitCount = 24;
    b.Width = Width;
    b.Height = Height;
    // Rows are padded to a multiple of 4 bytes: 9 pixels take 27 bytes, and (27 + 3) / 4 * 4 in
    // whole numbers is 28.
    const int line = (3 * Width + 3) / 4 * 4;
    b.Pixels.assign(std::size_t(line * Height), 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            BYTE* p = &b.Pixels[std::size_t((Height - 1 - y) * line + 3 * x)];
            p[0] = BYTE(37 * x + 11 * y);  // blue
            p[1] = BYTE(200 - 9 * x);      // green
            p[2] = BYTE(23 * y + 5 * x);   // red
        }
    return b;
}

// Repeats the formulas of TrueColourImage and must change together with them. QColor takes red
// first, the file blue first.
QColor TrueColourAt(int x, int y) {
    return QColor(BYTE(23 * y + 5 * x), BYTE(200 - 9 * x), BYTE(37 * x + 11 * y));
}

// The entry of the test palette file nearest to the colour; the lowest of equals.
int NearestPaletteEntry(const QColor& c) {
    int best = 0;
    // Unweighted squared distance in RGB, to agree with the first colour metric, which is the one
    // checked in a new form. At most 3 * 255 * 255 = 195075, it fits an int easily.
    auto distance = [&](int i) {
        const QColor e = test::PaletteColor(i);
        const int dr = c.red() - e.red(), dg = c.green() - e.green(), db = c.blue() - e.blue();
        return dr * dr + dg * dg + db * db;
    };
    // The comparison is strict, so a later entry at the same distance does not replace an earlier
    // one. The loop can start at 1 because entry 0 is the first best.
    for (int i = 1; i < 256; ++i)
        if (distance(i) < distance(best)) best = i;
    return best;
}

TEST(Form1, WithMappingOnLoadSavesAndShowsTheImageInThePalettesColours) {
    const int width = 9, height = 5;
    const std::string source = TempPath("zv_map_in.bmp");
    test::WriteFile(source, TrueColourImage(width, height).Build());
    const std::string palette = test::WritePaletteFile("zv_map.pal");
    const std::string output = TempPath("zv_map_out.bmp");
    auto nearest = [](int x, int y) { return NearestPaletteEntry(TrueColourAt(x, y)); };

    TScriptedForm f;
    // Mapping starts switched off, so one trigger turns it on; the same trigger near the end of
    // the test turns it off.
    OptionItems(f.Form).value(0)->trigger();
    f.Answers = {source, palette, output};
    f.Form.load1Click();

    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Asked, (std::vector<const TFileDialog*>{&f.Form.OpenPictureDialog1, &f.Form.OpenDialog1,
                                                        &f.Form.SavePictureDialog1}));
    EXPECT_EQ(f.WrongPixel(width, height, nearest), "");
    test::TBmpBuilder saved;
    saved.BitCount = 8;
    saved.Width = width;
    saved.Height = height;
    saved.ClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
        const QColor c = test::PaletteColor(i);
        saved.ColorTable.insert(saved.ColorTable.end(), {BYTE(c.blue()), BYTE(c.green()), BYTE(c.red()), 0});
    }
    // Builds the rows from the bottom up. Nine indices need three zero bytes to reach 12, so the
    // padding is tied to the width chosen above.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            saved.Pixels.push_back(BYTE(nearest(x, y)));
        saved.Pixels.insert(saved.Pixels.end(), {0, 0, 0});
    }
    EXPECT_EQ(test::ReadFile(output), saved.Build());

    // Dithered: still 8 bits in the palette's colours.
    OptionItems(f.Form).value(1)->trigger();
    f.Answers = {source, palette, output};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    const Bytes dithered = test::ReadFile(output);
    // Dithering may choose other entries, so the size, the depth and the table are compared but
    // not the pixels. The size is 54 + 1024 + 5 * 12 = 1138 bytes.
    ASSERT_EQ(dithered.size(), saved.Build().size());
    EXPECT_EQ(dithered[28], 8) << "biBitCount";
    EXPECT_EQ(Bytes(dithered.begin() + 54, dithered.begin() + 54 + 1024), saved.ColorTable);

    // Mapping off again: the recolouring of before, 24 bits kept and the table written beside them.
    OptionItems(f.Form).value(0)->trigger();
    f.Answers = {source, palette, output};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    test::TBmpBuilder recoloured = TrueColourImage(width, height);
    recoloured.ClrUsed = 256;
    recoloured.ColorTable = saved.ColorTable;
    EXPECT_EQ(test::ReadFile(output), recoloured.Build());
}

TEST(Form1, WithMappingOnPasteMapsTheClipboardImage) {
    const int width = 6, height = 4;
    TScriptedClipboard clipboard;
    Clipboard().SetAsHandle(CF_DIB,
                            test::NewBlock(test::WithoutFileHeader(TrueColourImage(width, height).Build())));
    TScriptedForm f;
    OptionItems(f.Form).value(0)->trigger();
    f.Answers = {test::WritePaletteFile("zv_map_paste.pal"), TempPath("zv_map_paste_out.bmp")};
    f.Form.N1Click();
    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Asked, (std::vector<const TFileDialog*>{&f.Form.OpenDialog1, &f.Form.SavePictureDialog1}));
    EXPECT_EQ(
        f.WrongPixel(width, height, [](int x, int y) { return NearestPaletteEntry(TrueColourAt(x, y)); }),
        "");
    // Byte 28 is the low byte of biBitCount: 14 bytes of file header, then 14 into the info
    // header. The 24-bit source has become 8-bit.
    EXPECT_EQ(test::ReadFile(TempPath("zv_map_paste_out.bmp"))[28], 8);
}

// The screenshot goes to the build directory for a person to look at; it proves that the captions
// render with a Japanese face.
TEST(Form1, SavesAScreenshotOfARecolouredImage) {
    const std::string source = TempPath("zv_screenshot.bmp");
    // The index runs along the diagonals and wraps once: the last pixel has 299 + 179 = 478, which
    // gives 222.
    test::WriteFile(source,
                    test::EightBitImage(300, 180, [](int x, int y) { return (x + y) % 256; }).Build());
    TScriptedForm f;
    f.Answers = {source, test::WritePaletteFile("zv_screenshot.pal"), TempPath("zv_screenshot_out.bmp")};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    // QImage does not create folders, so the directory named by ZV_SCREENSHOT_DIR must exist; the
    // macro has to be a string literal to join with the file name.
    EXPECT_TRUE(f.Grab().save(QStringLiteral(ZV_SCREENSHOT_DIR "/window-load.png")));
}

}  // namespace
}  // namespace zv
