// Saving and the choices the form keeps: the question before a file is replaced, the folders, options,
// zoom and palette view kept across runs in the test's own settings file, the keyboard, and the preview
// of the source dialog.
#include "app/window/Form1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "app/window/Preview.h"
#include "app/window/ViewMenu.h"
#include "tests/support/HostileFiles.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScopedWindowLanguage;
using test::TScriptedForm;

// Gives every pixel of a row the same index, 40 in the top row and one more with each row down, so
// (1, 1) has index 41.
int Rows(int, int y) {
    return 40 + y;
}

std::string MakeFolder(const std::string& Name) {
    const std::string folder = TempPath(Name);
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

TEST(Form1Saving, AsksBeforeReplacingAFileNoBringsTheDialogBackYesReplacesIt) {
    const std::string source = TempPath("zv_replace_in.bmp"), output = TempPath("zv_replace_out.bmp");
    test::WriteFile(source, test::EightBitImage(3, 2, Rows).Build());
    const std::string palette = test::WritePaletteFile("zv_replace.pal");
    const test::Bytes old = {'o', 'l', 'd'};
    for (const auto& [language, question] :
         {std::pair{TLanguage::Japanese, "ﾌｧｲﾙ " + output + " は既にあります。置き換えますか?"},
          {TLanguage::English, "The file " + output + " already exists. Replace it?"}}) {
        SCOPED_TRACE(question);
        TScopedWindowLanguage speaking(language);
        {
            // No, then cancel in the dialog that comes back: the file is as it was, nothing is shown.
            test::WriteFile(output, old);
            TScriptedForm f;
            f.Replies = {false};
            // The first output name meets the No, so the save dialog is asked a second time and
            // takes the last answer, the cancel. That is why SavePictureDialog1 stands twice in
            // Asked while there is one question.
            f.Answers = {source, palette, output, std::nullopt};
            f.Form.load1Click();
            EXPECT_TRUE(f.Errors.empty());
            ASSERT_EQ(f.Questions.size(), 1u);
            EXPECT_EQ(f.Questions[0].Title, QApplication::applicationName().toStdString());
            EXPECT_EQ(f.Questions[0].Message, question);
            EXPECT_EQ(f.Asked, (std::vector<const TFileDialog*>{
                                   &f.Form.OpenPictureDialog1, &f.Form.OpenDialog1,
                                   &f.Form.SavePictureDialog1, &f.Form.SavePictureDialog1}));
            EXPECT_EQ(test::ReadFile(output), old);
            EXPECT_EQ(f.Shown(), nullptr);
        }
        {
            // Yes: replaced.
            test::WriteFile(output, old);
            TScriptedForm f;
            f.Replies = {true};
            f.Answers = {source, palette, output};
            f.Form.load1Click();
            EXPECT_TRUE(f.Errors.empty());
            EXPECT_EQ(f.Questions.size(), 1u);
            const test::Bytes saved = test::ReadFile(output);
            // The two letters a BMP file starts with show that the old text is gone; the size is
            // checked first so that the indexing below is valid.
            ASSERT_GT(saved.size(), 2u);
            EXPECT_EQ(saved[0], 'B');
            EXPECT_EQ(saved[1], 'M');
        }
    }
    // A new name asks nothing; neither do the open dialogs for files that exist.
    std::remove(output.c_str());
    TScriptedForm f;
    f.Answers = {source, palette, output};
    f.Form.load1Click();
    EXPECT_TRUE(f.Questions.empty());
    EXPECT_TRUE(test::FileExists(output));
}

TEST(Form1Saving, FoldersOptionsZoomAndThePaletteViewAreBackAfterARestart) {
    const QString settings = QString::fromStdString(TempPath("zv_settings_restart.ini"));
    // Settings left by an earlier run would otherwise be the first form's starting point.
    QFile::remove(settings);
    const std::string sources = MakeFolder("zv_settings_sources"),
                      palettes = MakeFolder("zv_settings_palettes"),
                      outputs = MakeFolder("zv_settings_outputs");
    test::WriteFile(sources + "/in.bmp", test::EightBitImage(3, 2, Rows).Build());
    const std::string palette = palettes + "/p.pal";
    test::WriteFile(palette, test::ReadFile(test::WritePaletteFile("zv_settings.pal")));
    {
        // This form lives only in this block. What it keeps has to be in the file once it is
        // destroyed, because the next form starts from the file alone.
        TScriptedForm f(settings);
        f.Form.show();
        f.Answers = {sources + "/in.bmp", palette, outputs + "/out.bmp"};
        f.Form.load1Click();
        ASSERT_TRUE(f.Errors.empty());
        // Every choice from here on differs from its default, which is mapping off, the first row
        // of both groups, 100% and the palette view on. A form that read nothing back would
        // therefore fail the checks after the restart.
        f.Form.MapColors1->trigger();
        f.Form.DitherModes1->actions()[1]->trigger();
        f.Form.ColorMetrics1->actions()[2]->trigger();
        f.Form.View->SetZoom({3, 1});
        f.Form.View->PaletteView1->trigger();
        EXPECT_FALSE(f.Form.View->PaletteDock->isVisible());
    }
    ASSERT_TRUE(QFile::exists(settings));
    TScriptedForm f(settings);
    f.Form.show();
    EXPECT_EQ(f.Form.RecentFolders->Get("source"), sources);
    EXPECT_EQ(f.Form.RecentFolders->Get("palette"), palettes);
    EXPECT_EQ(f.Form.RecentFolders->Get("output"), outputs);
    EXPECT_TRUE(f.Form.MapColors1->isChecked());
    EXPECT_TRUE(f.Form.DitherModes1->actions()[1]->isChecked());
    EXPECT_FALSE(f.Form.DitherModes1->actions()[0]->isChecked());
    EXPECT_TRUE(f.Form.ColorMetrics1->actions()[2]->isChecked());
    // The dither submenu is enabled only while mapping is on, so restoring the check mark has to
    // restore this effect too.
    EXPECT_TRUE(f.Form.Dither1->isEnabled());
    EXPECT_EQ(f.Form.View->ChosenZoom().Text(), QStringLiteral("300%"));
    EXPECT_FALSE(f.Form.View->PaletteView1->isChecked());
    EXPECT_FALSE(f.Form.View->PaletteDock->isVisible());
    // The next image is shown at the zoom kept.
    f.Answers = {sources + "/in.bmp", palette, outputs + "/out2.bmp"};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    // 3 x 2 pixels at a zoom of 3/1 give 9 x 6.
    EXPECT_EQ(f.Form.Image1->size(), QSize(9, 6));

    // Shown again and quit with Ctrl+Q: the palette view is kept as the user left it, not as the closing
    // window hides it.
    {
        TScriptedForm g(settings);
        g.Form.show();
        EXPECT_FALSE(g.Form.View->PaletteView1->isChecked());
        // The view was stored as off, so this one trigger turns it on, and the last form below
        // must find it on.
        g.Form.View->PaletteView1->trigger();
        g.Form.Quit1->trigger();
        EXPECT_FALSE(g.Form.isVisible());
    }
    TScriptedForm again(settings);
    again.Form.show();
    EXPECT_TRUE(again.Form.View->PaletteView1->isChecked());
}

TEST(Form1Saving, ADamagedSettingsFileIsIgnored) {
    static const char Binary[] = "\x00\xff[[[\n=\x01\x02\n[view\nzoom";
    const QString settings = QString::fromStdString(TempPath("zv_settings_damaged.ini"));
    // The files are damaged in different ways, and one set of checks holds for all of them:
    // whatever cannot be used gives way to the default.
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"binary", std::string(Binary, sizeof Binary - 1)},
        {"values out of range",
         "[folders]\nsource=relative/folder\npalette=\n[options]\nMapColors1=yes\nDither1=1\n"
         "[view]\nzoom=5/1\npalette=maybe\n"},
        {"a folder", ""},
        {"every choice of a group unchecked", "[options]\nDither1_none=false\nColorMetric1_rgb=false\n"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // The pass before left either a file or a folder under this name. The call that does not
        // fit the kind fails without effect, so the two together clear both.
        QFile::remove(settings);
        QDir().rmdir(settings);
        if (std::string(file.name) == "a folder")
            QDir().mkpath(settings);
        else
            test::WriteFile(settings.toStdString(), test::Bytes(file.content.begin(), file.content.end()));
        TScriptedForm f(settings);
        f.Form.show();
        EXPECT_TRUE(f.Form.RecentFolders->All().empty());
        EXPECT_FALSE(f.Form.MapColors1->isChecked());
        EXPECT_FALSE(f.Form.Dither1->isChecked());
        EXPECT_EQ(f.Form.View->ChosenZoom().Text(), QStringLiteral("100%"));
        EXPECT_TRUE(f.Form.View->PaletteView1->isChecked());
        // Each choice of the mapping still has its first row checked.
        ASSERT_NE(f.Form.DitherModes1->checkedAction(), nullptr);
        EXPECT_EQ(f.Form.DitherModes1->checkedAction(), f.Form.DitherModes1->actions()[0]);
        ASSERT_NE(f.Form.ColorMetrics1->checkedAction(), nullptr);
        EXPECT_EQ(f.Form.ColorMetrics1->checkedAction(), f.Form.ColorMetrics1->actions()[0]);
    }
    QDir().rmdir(settings);
}

TEST(Form1Saving, CtrlOStartsLoadAndCtrlQQuits) {
    TScriptedForm f;
    f.Form.show();
    // Shortcuts reach the active window, so the key is sent only once the window system has made
    // this one active.
    QApplication::setActiveWindow(&f.Form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Form));
    // No answers are scripted, so Load ends at its first dialog and the window is free for the
    // next key.
    QTest::keyClick(&f.Form, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(f.Asked.size(), 1u);
    EXPECT_EQ(f.Asked[0], &f.Form.OpenPictureDialog1);
    QTest::keyClick(&f.Form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(f.Form.isVisible());
}

TEST(TPreview, ShowsAThumbnailItsSizeAndDepthOrThatTheFileCannotBeRead) {
    const std::string image = TempPath("zv_preview.bmp"), text = TempPath("zv_preview.txt"),
                      folder = MakeFolder("zv_preview_folder"), fifo = TempPath("zv_preview.fifo");
    test::WriteFile(image, test::EightBitImage(4, 2, Rows).Build());
    test::WriteFile(text, {'n', 'o'});
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [language, facts, unreadable] :
         {std::tuple{TLanguage::Japanese, "4 × 2, 8 ﾋﾞｯﾄ", "読めません"},
          {TLanguage::English, "4 × 2, 8-bit", "Cannot be read"}}) {
        TScopedWindowLanguage speaking(language);
        TPreview preview;
        preview.ShowFile(QString::fromStdString(image));
        EXPECT_EQ(preview.Facts->text().toStdString(), facts);
        const QImage thumbnail = preview.Thumbnail->pixmap().toImage();
        // A picture smaller than the preview keeps its size instead of being enlarged.
        ASSERT_EQ(thumbnail.size(), QSize(4, 2));
        EXPECT_EQ(thumbnail.pixelColor(1, 1), QColor(41, 41, 41)) << "the file's own grey of index 41";
        preview.ShowFile(QString::fromStdString(text));
        EXPECT_EQ(preview.Facts->text().toStdString(), unreadable);
        EXPECT_TRUE(preview.Thumbnail->pixmap().isNull());
        // None of the three is a regular file, and they leave the facts empty rather than calling
        // the file unreadable. The folder comes right after the text file, so its empty label also
        // shows that the earlier message was cleared.
        for (const std::string& none : {folder, fifo, std::string()}) {
            preview.ShowFile(QString::fromStdString(none));  // a pipe is never opened: this returns
            EXPECT_EQ(preview.Facts->text(), QString()) << none;
        }
    }
    std::remove(fifo.c_str());
}

// An image of more pixels than a preview decodes (4096 x 4096) shows the size its headers give and no
// thumbnail: a run-length bitmap that ends at once, and a PNG and a JPEG with no pixel data.
TEST(TPreview, ALargerImageShowsItsSizeFromItsHeadersAlone) {
    // Compression 1 is RLE8, and the pixel data is just the escape pair that ends the bitmap, so a
    // picture of millions of pixels takes a file of a few dozen bytes. Nothing but the headers
    // tells its size.
    const auto emptyRle8 = [](std::int32_t Width, std::int32_t Height) {
        test::TBmpBuilder b;
        b.BitCount = 8;
        b.Compression = 1;
        b.Width = Width;
        b.Height = Height;
        b.ClrUsed = 2;
        b.ColorTable = test::TBmpBuilder::RampColors(2);
        b.Pixels = {0, 1};  // end of bitmap
        return b.Build();
    };
    // 4096 x 4096 is 16,777,216 pixels and is still decoded; one column more makes 16,781,312 and
    // is too large. The height of -4096 marks a bitmap stored top-down, and the facts show it
    // without the sign.
    const struct {
        const char* name;
        test::Bytes bytes;
        const char* facts;
        bool decoded;
    } files[] = {
        {"zv_preview_edge.bmp", emptyRle8(4096, 4096), "4096 × 4096, 8 ﾋﾞｯﾄ RLE", true},
        {"zv_preview_large.bmp", emptyRle8(4097, -4096), "4097 × 4096, 8 ﾋﾞｯﾄ RLE\nﾌﾟﾚﾋﾞｭｰには大きすぎます",
         false},
        {"zv_preview_large.png", test::PngWithoutPixels(8192, 4096), "8192 × 4096\nﾌﾟﾚﾋﾞｭｰには大きすぎます",
         false},
        {"zv_preview_large.jpg", test::JpegWithoutPixels(4097, 4096), "4097 × 4096\nﾌﾟﾚﾋﾞｭｰには大きすぎます",
         false},
    };
    const TScopedWindowLanguage speaking(TLanguage::Japanese);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = TempPath(file.name);
        test::WriteFile(path, file.bytes);
        TPreview preview;
        preview.ShowFile(QString::fromStdString(path));
        EXPECT_EQ(preview.Facts->text().toStdString(), file.facts);
        // A square picture is fitted into 160 x 160; a pixmap that was not set has the size 0 x 0.
        EXPECT_EQ(preview.Thumbnail->pixmap().size(), file.decoded ? QSize(160, 160) : QSize(0, 0));
        std::remove(path.c_str());
    }
}

TEST(TPreview, IsBesideTheSourceDialogOnlyAndShowsTheFileSelected) {
    const std::string image = TempPath("zv_preview_selected.bmp");
    test::WriteFile(image, test::EightBitImage(5, 3, Rows).Build());
    TForm1 form;
    // This runner opens real Qt dialogs and returns when they close, unlike the scripted one in
    // the other tests.
    const TDialogRunner run = QtDialogRunner(&form);
    for (const auto& [dialog, previewed] : {std::pair{&form.OpenPictureDialog1, true},
                                            {&form.OpenDialog1, false},
                                            {&form.SavePictureDialog1, false}}) {
        bool seen = false, found = false;
        // The timer is set before the dialog runs and fires in the dialog's own event loop, where
        // the window can be found as the active modal widget. The flags may be captured by
        // reference because run returns after the callback has rejected the dialog.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            seen = true;
            auto* preview = modal->findChild<QWidget*>(QStringLiteral("Preview"));
            found = preview != nullptr;
            if (found) {
                // This dialog is the Qt window and hides the loop's dialog, which is the form's
                // description of it.
                auto* dialog = static_cast<QFileDialog*>(modal);
                // The folder comes first so that the file is there to be selected; the events
                // handled afterwards let the preview follow the selection.
                dialog->setDirectory(QString::fromStdString(::testing::TempDir()));
                dialog->selectFile(QString::fromStdString(image));
                QApplication::processEvents();
                EXPECT_TRUE(preview->isVisible());
                EXPECT_EQ(static_cast<TPreview*>(preview)->Facts->text().toStdString(), "5 × 3, 8 ﾋﾞｯﾄ");
            }
            // Without this, run would wait for a user.
            static_cast<QDialog*>(modal)->reject();
        });
        run(*dialog);
        EXPECT_TRUE(seen);
        EXPECT_EQ(found, previewed) << dialog->Folder;
    }
}

}  // namespace
}  // namespace zv
