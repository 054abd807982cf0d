// The form in both languages: its captions, filters and status bar, the toolkit's own texts, and the
// library's messages as the error boxes show them.
#include "app/window/Form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include "app/window/StatusFields.h"
#include "app/window/ViewMenu.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScopedWindowLanguage;
using test::TScriptedForm;

// One row of the table below: name is the key CaptionOf looks up, the other two are the texts
// expected. A new row needs an entry in CaptionOf's map as well.
struct TCaption {
    const char* name;
    const char* japanese;
    const char* english;
};

// Every caption of the form with its object, in both languages.
const TCaption Captions[] = {
    {"Form1", "JHQScreen Capture", "JHQScreen Capture"},
    {"load1", "ロード（&L）", "&Load"},
    {"N1", "ペースト（&P）", "&Paste"},
    {"options1", "オプション（&O）", "&Options"},
    {"MapColors1", "パレットの色に合わせる（&M）", "&Map onto the Palette's Colours"},
    {"Dither1", "ディザ（&D）", "&Dither"},
    {"View1", "表示（&V）", "&View"},
    {"ZoomIn1", "拡大（&I）", "Zoom &In"},
    {"ZoomOut1", "縮小（&O）", "Zoom &Out"},
    {"ActualSize1", "等倍（&R）", "&Real Size"},
    {"FitToWindow1", "画面に合わせる（&F）", "&Fit to Window"},
    {"PaletteView1", "パレット（&P）", "&Palette"},
    {"PaletteDock", "パレット", "Palette"},
    {"Help1", "ヘルプ（&H）", "&Help"},
    {"About1", "バージョン情報（&A）", "&About"},
    {"Quit1", "終了（&Q）", "&Quit"},
    {"OpenPictureDialog1",
     "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|画像ﾌｧｲﾙ|*.bmp;*.dib;*.png;*.jpg;*.jpeg;*.jpe;*.jfif|PNG|*.png|"
     "JPEG|*.jpg;*.jpeg;*.jpe;*.jfif",
     "Bitmap (*.bmp)|*.bmp|Image files|*.bmp;*.dib;*.png;*.jpg;*.jpeg;*.jpe;*.jfif|PNG|*.png|"
     "JPEG|*.jpg;*.jpeg;*.jpe;*.jfif"},
    {"OpenDialog1",
     "パレット(*.pal)|*.pal|GIMP パレット (*.gpl)|*.gpl|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
     "Photoshop カラーテーブル (*.act)|*.act|paint.net パレット (*.txt)|*.txt|HEX パレット (*.hex)|*.hex|"
     "すべてのﾌｧｲﾙ (*)|*",
     "Palette (*.pal)|*.pal|GIMP palette (*.gpl)|*.gpl|Bitmap (*.bmp)|*.bmp|"
     "Photoshop colour table (*.act)|*.act|paint.net palette (*.txt)|*.txt|HEX palette (*.hex)|*.hex|"
     "All files (*)|*"},
    {"SavePictureDialog1", "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|PNG|*.png", "Bitmap (*.bmp)|*.bmp|PNG|*.png"},
    {"SixBitPalette1", "6ビットのパレット（&6）", "&6-bit palette"},
    {"ModeField", "再配色", "Recolour"},
};

// The caption of the form's object Name as the form shows it.
std::string CaptionOf(TForm1& Form, const std::string& Name) {
    // Each name maps to a function that reads the text from the live form, and only the one asked
    // for is called. A name without an entry makes at() throw, which fails the test rather than
    // passing over the caption.
    const std::map<std::string, std::function<QString()>> captions = {
        {"Form1", [&] { return Form.windowTitle(); }},
        {"load1", [&] { return Form.load1->text(); }},
        {"N1", [&] { return Form.N1->text(); }},
        {"options1", [&] { return Form.options1->text(); }},
        {"MapColors1", [&] { return Form.MapColors1->text(); }},
        {"Dither1", [&] { return Form.Dither1->text(); }},
        {"SixBitPalette1", [&] { return Form.SixBitPalette1->text(); }},
        {"View1", [&] { return Form.View->View1->title(); }},
        {"ZoomIn1", [&] { return Form.View->ZoomIn1->text(); }},
        {"ZoomOut1", [&] { return Form.View->ZoomOut1->text(); }},
        {"ActualSize1", [&] { return Form.View->ActualSize1->text(); }},
        {"FitToWindow1", [&] { return Form.View->FitToWindow1->text(); }},
        {"PaletteView1", [&] { return Form.View->PaletteView1->text(); }},
        {"PaletteDock", [&] { return Form.View->PaletteDock->windowTitle(); }},
        {"Help1", [&] { return Form.Help1->text(); }},
        {"About1", [&] { return Form.About1->text(); }},
        {"Quit1", [&] { return Form.Quit1->text(); }},
        {"OpenPictureDialog1", [&] { return QString::fromStdString(Form.OpenPictureDialog1.Filter); }},
        {"OpenDialog1", [&] { return QString::fromStdString(Form.OpenDialog1.Filter); }},
        {"SavePictureDialog1", [&] { return QString::fromStdString(Form.SavePictureDialog1.Filter); }},
        {"ModeField", [&] { return Form.Status->ModeField->text(); }},
    };
    return captions.at(Name)().toStdString();
}

TEST(Form1Language, EveryCaptionInEachLanguage) {
    for (const TLanguage language : {TLanguage::Japanese, TLanguage::English}) {
        const bool english = language == TLanguage::English;
        SCOPED_TRACE(english ? "English" : "Japanese");
        // Declared before the form, so the form is built in this language and is destroyed before
        // the language is switched back.
        TScopedWindowLanguage speaking(language);
        TForm1 form;
        for (const TCaption& c : Captions)
            EXPECT_EQ(CaptionOf(form, c.name), english ? c.english : c.japanese) << c.name;
        // The first two items stay first, then the menus in their order.
        ASSERT_GE(form.menuBar()->actions().size(), 5);
        EXPECT_EQ(form.menuBar()->actions()[0], form.load1);
        EXPECT_EQ(form.menuBar()->actions()[1], form.N1);
        // Counted from the end, so that menus added between the first two items and View do not
        // disturb the check.
        EXPECT_EQ(form.menuBar()->actions().back(), form.Help1);
        EXPECT_EQ(form.menuBar()->actions()[form.menuBar()->actions().size() - 2],
                  form.View->View1->menuAction());
    }
}

TEST(Form1Language, TheToolkitsOwnTextsFollowTheLanguage) {
    // Only the first element is spelled as a pair; the list takes its type from it.
    for (const auto& [language, cancel] :
         {std::pair{TLanguage::Japanese, "キャンセル"}, {TLanguage::English, "Cancel"}}) {
        TScopedWindowLanguage speaking(language);
        // Built after the language is set and never shown: the button already has its text once
        // the box is constructed.
        QMessageBox box(QMessageBox::Question, QStringLiteral("jhqscreen"), QStringLiteral("x"),
                        QMessageBox::Yes | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), cancel);
    }
}

TEST(Form1Language, TheLibrarysMessagesAreShownInTheLanguage) {
    const std::string source = TempPath("zv_language_in.bmp");
    test::WriteFile(source, test::EightBitImage(2, 2, [](int, int) { return 1; }).Build());
    // Never written, so reading the palette fails while the image itself loads.
    const std::string missing = TempPath("zv_language_missing.pal");
    for (const auto& [language, message] :
         {std::pair{TLanguage::Japanese, "ﾌｧｲﾙが見つかりません"}, {TLanguage::English, "File not found"}}) {
        TScopedWindowLanguage speaking(language);
        TScriptedForm f;
        // The answers follow the order of the dialogs, so the missing file is given as the
        // palette.
        f.Answers = {source, missing, TempPath("zv_language_out.bmp")};
        f.Form.load1Click();
        // One failure gives one box, and the index below needs that entry to exist.
        ASSERT_EQ(f.Errors.size(), 1u);
        EXPECT_EQ(f.Errors[0].Message, message);
    }
}

// A 24-bit image whose pixel (x, y), from the top row, is (red 10 x + 1, green 20 y + 2, blue 30).
test::Bytes TrueColorImage(int Width, int Height) {
    // The values fit a byte up to x = 25 and y = 12; larger images would wrap around.
    test::TBmpBuilder b;
    b.BitCount = 24;
    b.Width = Width;
    b.Height = Height;
    // Lines are padded to a multiple of four bytes: 3 pixels take 9 bytes, and (9 + 3) / 4 * 4 =
    // 12.
    const int line = (Width * 3 + 3) / 4 * 4;
    b.Pixels.assign(std::size_t(line * Height), 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // The bottom row is stored first. In a 3 by 2 image, pixel (2, 0) starts at (2 - 1 -
            // 0) * 12 + 3 * 2 = 18.
            BYTE* p = &b.Pixels[std::size_t((Height - 1 - y) * line + 3 * x)];
            // The bytes of a pixel are stored as blue, green, red.
            p[0] = 30;
            p[1] = BYTE(20 * y + 2);
            p[2] = BYTE(10 * x + 1);
        }
    return b.Build();
}

// Moves the pointer to At, given in Image1's own coordinates and so in zoomed pixels. sendEvent
// delivers the event before it returns, so the status fields can be read straight afterwards.
void PointAt(TForm1& Form, QPoint At) {
    QMouseEvent move(QEvent::MouseMove, QPointF(At), QPointF(Form.Image1->mapToGlobal(At)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Form.Image1, &move);
}

TEST(Form1Language, TheStatusBarGivesTheImageTheZoomTheModeAndThePixelUnderThePointer) {
    const std::string eight = TempPath("zv_status_8.bmp"), twentyFour = TempPath("zv_status_24.bmp");
    // Pixel (1, 0) has index 3 * 1 + 5 * 0 = 3, the entry the pixel texts below name.
    test::WriteFile(eight, test::EightBitImage(4, 2, [](int x, int y) { return 3 * x + 5 * y; }).Build());
    test::WriteFile(twentyFour, TrueColorImage(3, 2));
    const std::string palette = test::WritePaletteFile("zv_status.pal");
    // The texts expected in each language. pixel belongs to the 8-bit image and gives index and
    // colour; trueColour belongs to the 24-bit one, which has no index to give. The last four
    // follow the 24-bit load and the changes of mode after it.
    const struct {
        TLanguage language;
        const char *size, *depth, *colours, *recolour, *pixel, *trueColour, *mapped, *dithered, *depth24;
    } languages[] = {
        {TLanguage::Japanese, "4 × 2", "8 ﾋﾞｯﾄ", "256 色", "再配色", "3番: R 3, G 6, B 252",
         "R 21, G 22, B 30", "パレットの色に合わせる: なし, RGB",
         "パレットの色に合わせる: Floyd-Steinberg, Oklab", "24 ﾋﾞｯﾄ"},
        {TLanguage::English, "4 × 2", "8-bit", "256 colours", "Recolour", "3: R 3, G 6, B 252",
         "R 21, G 22, B 30", "Map onto the Palette's Colours: None, RGB",
         "Map onto the Palette's Colours: Floyd-Steinberg, Oklab", "24-bit"},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.depth);
        TScopedWindowLanguage speaking(l.language);
        TScriptedForm f;
        // A child of a hidden window is never visible, so the next check would say nothing without
        // this.
        f.Form.show();
        EXPECT_FALSE(f.Form.Status->SizeField->isVisible()) << "no image yet";
        f.Answers = {eight, palette, TempPath("zv_status_out8.bmp")};
        f.Form.load1Click();
        ASSERT_TRUE(f.Errors.empty());
        // The same fields are read again after the second load, so the reference must stay good as
        // long as the form.
        const TStatusFields& s = *f.Form.Status;
        EXPECT_EQ(s.SizeField->text().toStdString(), l.size);
        EXPECT_EQ(s.DepthField->text().toStdString(), l.depth);
        EXPECT_EQ(s.ColorsField->text().toStdString(), l.colours);
        EXPECT_EQ(s.ZoomField->text().toStdString(), "100%");
        EXPECT_EQ(s.ModeField->text().toStdString(), l.recolour);
        PointAt(f.Form, QPoint(1, 0));
        EXPECT_EQ(s.PointerField->text().toStdString(), "1, 0");
        EXPECT_EQ(s.PixelField->text().toStdString(), l.pixel);
        // The zoom is a ratio, 2 to 1.
        f.Form.View->SetZoom({2, 1});
        EXPECT_EQ(s.ZoomField->text().toStdString(), "200%");
        // At 200% the point (3, 1) lies on image pixel (3 / 2, 1 / 2) = (1, 0), the one pointed at
        // before, so the pixel's text must not change.
        PointAt(f.Form, QPoint(3, 1));
        EXPECT_EQ(s.PointerField->text().toStdString(), "1, 0") << "the image pixel, not the screen's";
        EXPECT_EQ(s.PixelField->text().toStdString(), l.pixel);
        // Once the pointer is off the image there is no position to show.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(f.Form.Image1, &leave);
        EXPECT_EQ(s.PointerField->text().toStdString(), "");

        // Loaded into the same form, which shows that the fields follow a new image. The zoom
        // stays at 200%.
        f.Answers = {twentyFour, palette, TempPath("zv_status_out24.bmp")};
        f.Form.load1Click();
        ASSERT_TRUE(f.Errors.empty());
        EXPECT_EQ(s.SizeField->text().toStdString(), "3 × 2");
        EXPECT_EQ(s.DepthField->text().toStdString(), l.depth24);
        // The point (5, 2) is image pixel (2, 1) at this zoom. Its colour is red 10 * 2 + 1 = 21,
        // green 20 * 1 + 2 = 22 and blue 30.
        PointAt(f.Form, QPoint(2 * 2 + 1, 2 * 1));
        EXPECT_EQ(s.PointerField->text().toStdString(), "2, 1");
        EXPECT_EQ(s.PixelField->text().toStdString(), l.trueColour);

        // The mode's text must change at once, without another load.
        f.Form.MapColors1->setChecked(true);
        EXPECT_EQ(s.ModeField->text().toStdString(), l.mapped);
        // The entries are picked by position, so this relies on the order of the menus: the second
        // way of dithering is Floyd-Steinberg and the third colour metric is Oklab.
        f.Form.DitherModes1->actions()[1]->trigger();
        f.Form.ColorMetrics1->actions()[2]->trigger();
        EXPECT_EQ(s.ModeField->text().toStdString(), l.dithered);
    }
}

TEST(Form1Language, TheVersionBoxGivesTheVersionAndTheLicence) {
    // A made-up version shows that the box reads it from the application instead of holding a text
    // of its own.
    QApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    for (const auto& [language, title, text] :
         {std::tuple{TLanguage::Japanese, "バージョン情報",
                     "JHQScreen Capture バージョン 9.8.7\n\nMIT ライセンス"},
          {TLanguage::English, "About", "JHQScreen Capture version 9.8.7\n\nMIT licence"}}) {
        TScopedWindowLanguage speaking(language);
        TScriptedForm f;
        // Goes through the first entry of the Help menu, as a user would, so the menu's connection
        // is tested along with the text.
        f.Form.Help1->menu()->actions().at(0)->trigger();
        ASSERT_EQ(f.Abouts.size(), 1u);
        EXPECT_EQ(f.Abouts[0].Title, title);
        EXPECT_EQ(f.Abouts[0].Message, text);
    }
    // The version belongs to the application and not to the form, so it is cleared for the tests
    // that follow.
    QApplication::setApplicationVersion(QString());
}

}  // namespace
}  // namespace zv
