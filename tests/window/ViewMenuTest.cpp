#include "app/window/ViewMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHelpEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "app/window/PaletteView.h"
#include "app/window/ZoomSteps.h"
#include "image/ZvDIB.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScriptedForm;

int Stripes(int x, int y) {
    return (x + 7 * y) % 256;
}

// A file name of the running test's own, so that tests may run at once.
std::string TestFile(const std::string& Name) {
    return std::string("zv_view_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           Name;
}

std::string TestPath(const std::string& Name) {
    return TempPath(TestFile(Name));
}

// A form showing a Width x Height image of Stripes recoloured with the test palette, saved as Output.
struct TLoadedForm : TScriptedForm {
    explicit TLoadedForm(int Width, int Height, const std::string& Output = TestPath("out.bmp")) {
        Load(Width, Height, Output);
        Form.show();
        QApplication::processEvents();
    }
    void Load(int Width, int Height, const std::string& Output) {
        const std::string source = TestPath("in.bmp");
        test::WriteFile(source, test::EightBitImage(Width, Height, Stripes).Build());
        Answers = {source, test::WritePaletteFile(TestFile("palette.pal")), Output};
        Form.load1Click();
    }
    void Press(Qt::Key Key) {
        QApplication::setActiveWindow(&Form);
        if (!QTest::qWaitForWindowActive(&Form)) ADD_FAILURE() << "the window does not become active";
        QTest::keyClick(&Form, Key, Qt::ControlModifier);
        QApplication::processEvents();
    }
};

TEST(ZoomSteps, StepInWholeStepsAndFitTheLimit) {
    const struct {
        int zoom, next, previous;
    } steps[] = {{1, 2, 1}, {2, 3, 1}, {3, 4, 2}, {4, 6, 3}, {6, 8, 4}, {8, 8, 6}};
    for (const auto& s : steps) {
        EXPECT_EQ(NextZoom(s.zoom), s.next) << s.zoom;
        EXPECT_EQ(PreviousZoom(s.zoom), s.previous) << s.zoom;
    }
    const struct {
        int zoom;
        std::int64_t width, height, limit;
        int fitting;
    } fits[] = {
        {8, 10, 10, 80, 8}, {8, 10, 10, 79, 6}, {8, 10, 20, 100, 4}, {6, 100, 1, 10, 1}, {3, 1, 1, 100, 3},
    };
    for (const auto& f : fits)
        EXPECT_EQ(FittingZoom(f.zoom, f.width, f.height, f.limit), f.fitting)
            << f.zoom << " " << f.width << "x" << f.height << " in " << f.limit;
}

TEST(ViewMenu, TheZoomKeysStepThroughTheZoomsWithSquarePixels) {
    const int width = 9, height = 5;
    TLoadedForm f(width, height);
    ASSERT_TRUE(f.Errors.empty());
    const struct {
        Qt::Key key;
        int zoom;
    } presses[] = {
        {Qt::Key_Plus, 2}, {Qt::Key_Equal, 3}, {Qt::Key_Plus, 4}, {Qt::Key_Plus, 6},  {Qt::Key_Plus, 8},
        {Qt::Key_Plus, 8}, {Qt::Key_Minus, 6}, {Qt::Key_0, 1},    {Qt::Key_Minus, 1},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(QKeySequence(p.key).toString().toStdString() + " to " + std::to_string(p.zoom));
        f.Press(p.key);
        const int z = p.zoom;
        EXPECT_EQ(f.Form.Image1->GetZoom(), z);
        EXPECT_EQ(f.Form.Image1->size(), QSize(width * z, height * z));
        EXPECT_EQ(f.WrongPixel(width * z, height * z, [z](int x, int y) { return Stripes(x / z, y / z); }),
                  "");
        EXPECT_EQ(f.Form.View->ZoomIn1->isEnabled(), z < 8);
        EXPECT_EQ(f.Form.View->ZoomOut1->isEnabled(), z > 1);
    }
    const std::vector<QAction*> menu = {f.Form.View->ZoomIn1, f.Form.View->ZoomOut1,
                                        f.Form.View->ActualSize1};
    for (QAction* action : menu)
        EXPECT_TRUE(f.Form.View->View1->actions().contains(action));
}

TEST(ViewMenu, ZoomKeepsTheMiddleOfTheViewAndTheScrollBarsFollow) {
    const int width = 600, height = 500;
    TLoadedForm f(width, height);
    QScrollBar* h = f.Form.ScrollBox->horizontalScrollBar();
    QScrollBar* v = f.Form.ScrollBox->verticalScrollBar();
    const QSize view = f.Form.ScrollBox->viewport()->size();
    h->setValue(150);
    v->setValue(100);
    // The image pixel at the middle of the view.
    const auto middle = [&] {
        const int z = f.Form.Image1->GetZoom();
        return QPoint((h->value() + view.width() / 2) / z, (v->value() + view.height() / 2) / z);
    };
    const QPoint before = middle();
    for (const int zoom : {2, 3, 1}) {
        SCOPED_TRACE(zoom);
        f.Form.View->SetZoom(zoom);
        EXPECT_EQ(h->maximum(), width * zoom - view.width());
        EXPECT_EQ(v->maximum(), height * zoom - view.height());
        EXPECT_EQ(middle(), before);
        const QImage shown = f.Grab();
        const QPoint at =
            f.Form.ScrollBox->viewport()->mapTo(&f.Form, QPoint(view.width() / 2, view.height() / 2));
        EXPECT_EQ(shown.pixelColor(at), test::PaletteColor(Stripes(before.x(), before.y())));
    }
}

TEST(ViewMenu, ZoomNeverChangesTheSavedFile) {
    const std::string natural = TestPath("natural.bmp"), zoomed = TestPath("zoomed.bmp");
    TLoadedForm f(13, 7, natural);
    f.Form.View->SetZoom(4);
    f.Load(13, 7, zoomed);
    ASSERT_TRUE(f.Errors.empty());
    EXPECT_EQ(f.Form.Image1->size(), QSize(52, 28));
    EXPECT_EQ(test::ReadFile(zoomed), test::ReadFile(natural));
}

TEST(ViewMenu, ThePaletteViewShowsTheColourTableWithEachCellsIndexAndColour) {
    TScriptedForm empty;
    empty.Form.show();
    EXPECT_TRUE(empty.Form.View->PaletteDock->isVisible()) << "the palette view is open at start";
    EXPECT_TRUE(empty.Form.View->Palette1->Colors().empty());

    TLoadedForm f(4, 4);
    TPaletteView* view = f.Form.View->Palette1;
    ASSERT_EQ(view->Colors().size(), 256u);
    const QImage grid = view->grab().toImage();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(view->Colors()[std::size_t(i)], test::PaletteColor(i)) << i;
        ASSERT_EQ(grid.pixelColor(view->CellRect(i).center()), test::PaletteColor(i)) << i;
    }
    EXPECT_EQ(view->CellRect(17), QRect(11, 11, 9, 9)) << "entry 17 is in row 1, column 1";

    const struct {
        QPoint at;
        const char* tip;  // nullptr: none
    } tips[] = {
        {view->CellRect(0).center(), "0番: R 0, G 0, B 255"},
        {view->CellRect(5).center(), "5番: R 5, G 10, B 250"},
        {view->CellRect(255).center(), "255番: R 255, G 254, B 0"},
        {QPoint(view->width() - 1, view->height() - 1), "255番: R 255, G 254, B 0"},
    };
    for (const auto& t : tips) {
        SCOPED_TRACE(t.tip);
        QHelpEvent help(QEvent::ToolTip, t.at, view->mapToGlobal(t.at));
        QApplication::sendEvent(view, &help);
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(t.tip));
        QToolTip::hideText();
    }
    EXPECT_EQ(view->IndexAt(QPoint(view->width(), 0)), -1);

    // A table shorter than 256 entries: the cells past its end are empty.
    TZvDIB twoEntries;
    view->ShowColorTable(&twoEntries);
    EXPECT_EQ(view->Colors().size(), 2u);
    EXPECT_EQ(view->ToolTipOf(1), QStringLiteral("1番: R 0, G 0, B 0"));
    EXPECT_EQ(view->ToolTipOf(2), QStringLiteral("2番: なし"));
}

TEST(ViewMenu, ThePaletteDockClosesAndReopensFromTheViewMenu) {
    TLoadedForm f(4, 4);
    QDockWidget* dock = f.Form.View->PaletteDock;
    QAction* toggle = f.Form.View->PaletteView1;
    EXPECT_EQ(toggle->text(), QStringLiteral("パレット（&P）"));
    EXPECT_TRUE(f.Form.View->View1->actions().contains(toggle));
    EXPECT_TRUE(toggle->isChecked());
    dock->close();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->widget()->findChild<TPaletteView*>()->Colors().size(), 256u);
}

// The screenshot goes to the build directory for a person to look at: the image at 2x beside its palette.
// Under an X server (-platform xcb) it is what the server shows.
TEST(ViewMenu, SavesAScreenshotAtTwiceTheSizeWithThePaletteView) {
    TLoadedForm f(96, 64);
    f.Form.resize(560, 360);
    f.Form.View->SetZoom(2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
    QTest::qWait(100);
    const QPixmap shot = f.Form.screen()->grabWindow(f.Form.winId());
    EXPECT_TRUE(
        (shot.isNull() ? f.Form.grab() : shot).save(QStringLiteral(ZV_SCREENSHOT_DIR "/window-zoom.png")));
}

}  // namespace
}  // namespace zv
